/*
 * Gives each manager test a fresh data directory, a store opened with a fixed key, a browser_path
 * setting naming the fake browser, and a Manager built with fastOptions. Environment variables set
 * per fixture steer the fake browser. It records its executable, arguments, environment and pid as
 * JSON in record.json and logs its DevTools traffic to record.json.log. The helpers wait for,
 * parse and delete those files between cases. Tests store a fresh avatar with avatar(), start and
 * stop it through mgr, and check the stored status with stored().
 */
#pragma once
// A Manager over a real store in a temporary directory, with short time limits, whose browser
// is the fake browser program (or whatever a test stores as "browser_path").

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <thread>

#include "internal/browser/manager.hpp"
#include "internal/store/store.hpp"
#include "tests/browser/fake_browser.hpp"
#include "tests/support/files.hpp"
#include "tests/support/temp_dir.hpp"

namespace pluvara::testing {

using namespace std::chrono_literals;

// Shortens the manager's waits so that timeouts and forced stops take at most a few seconds.
// exitPoll and adoptedProbe keep their defaults, and tests multiply those defaults to size their
// own sleeps.
inline browser::ManagerOptions fastOptions() {
  browser::ManagerOptions o;
  o.startWait = 5s;
  o.stopWait = 1s;
  o.adoptedStopWait = 700ms;
  o.newPagePause = 300ms;
  o.devtoolsAnswer = 2s;
  o.versionDeadline = 500ms;
  o.probe.request = 500ms;
  o.probe.interval = 50ms;
  o.probe.connectTest = 300ms;
  return o;
}

// Polls the stored status until it reads "stopped": the time that took, or nothing after 5 s.
inline std::optional<std::chrono::steady_clock::duration> untilStopped(store::Store& db,
                                                                       const std::string& id) {
  const auto start = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - start < 5s) {
    auto a = db.GetAvatar(id);
    // Both layers of GetAvatar's result must hold before Status is read. A failed read simply
    // counts as not yet stopped.
    if (a && *a && (*a)->Status == "stopped") return std::chrono::steady_clock::now() - start;
    std::this_thread::sleep_for(10ms);
  }
  return std::nullopt;
}

class ManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(dataDir());
    platform::Secret::Key key;
    key.fill(7);
    auto s = store::Store::Open(dataDir(), std::make_shared<const platform::Secret>(key));
    ASSERT_TRUE(s) << s.error().message;
    db = std::move(*s);
    // Every start uses the fake browser unless a test overwrites this setting.
    ASSERT_TRUE(db->SetSetting("browser_path", fakeBrowserPath()));
    mgr = makeManager(fastOptions());
    ASSERT_TRUE(mgr);
  }

  std::filesystem::path dataDir() const { return dir / "data"; }
  std::filesystem::path recordPath() const { return dir / "record.json"; }

  // On failure the error message is reported as a non-fatal test failure and a null pointer is
  // returned.
  std::unique_ptr<browser::Manager> makeManager(browser::ManagerOptions options) {
    auto m = browser::Manager::NewManager(dataDir(), *db, {}, options);
    EXPECT_TRUE(m) << (m ? "" : m.error().message);
    return m ? std::move(*m) : nullptr;
  }

  // A stored avatar with nothing optional set.
  models::Avatar avatar(const std::string& id) {
    models::Avatar a;
    a.ID = id;
    a.Name = "Avatar " + id;
    a.ProxyType = "http";
    a.Status = "stopped";
    // CreatedAt counts up within the fixture, so each avatar gets a distinct and increasing
    // creation value.
    a.CreatedAt = ++created;
    EXPECT_TRUE(db->CreateAvatar(a));
    return a;
  }

  models::Avatar stored(const std::string& id) {
    auto a = db->GetAvatar(id);
    EXPECT_TRUE(a && *a);
    return a && *a ? **a : models::Avatar{};
  }

  // What the fake browser recorded at its start; waits a little for it to appear.
  nlohmann::json record() {
    // Waits up to 200 × 10 ms = 2 s for the file to appear. parse is called without exceptions, so
    // a missing or half-written file gives a discarded JSON value instead of throwing.
    for (int i = 0; i < 200 && !std::filesystem::exists(recordPath()); ++i)
      std::this_thread::sleep_for(10ms);
    return nlohmann::json::parse(readText(recordPath()), nullptr, false);
  }
  int recordedPort() {
    const auto rec = record();
    for (const auto& arg : rec["args"]) {
      std::string s = arg;
      // 24 is the length of --remote-debugging-port=, so the rest is the port number. 0 means the
      // switch was not recorded.
      if (s.starts_with("--remote-debugging-port=")) return std::stoi(s.substr(24));
    }
    return 0;
  }
  std::string traffic() { return readText(recordPath().string() + ".log"); }
  // Deleting both files before a start makes record() wait for the new browser instead of reading
  // the previous one.
  void forgetRecord() {
    std::filesystem::remove(recordPath());
    std::filesystem::remove(recordPath().string() + ".log");
  }
  bool pidGone(int pid) {
    for (int i = 0; i < 100; ++i) {
      // A process counts as gone once its /proc entry disappears. The check runs for up to 100 ×
      // 20 ms = 2 s.
      if (!std::filesystem::exists("/proc/" + std::to_string(pid))) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }

  TempDir dir;
  // Members are built in declaration order, so dir exists before recordEnv points the fake browser
  // at a file inside it.
  ScopedEnv recordEnv{"FAKE_BROWSER_RECORD", (dir / "record.json").c_str()};
  ScopedEnv modeEnv{"FAKE_BROWSER_MODE", nullptr};
  ScopedEnv lifetimeEnv{"FAKE_BROWSER_LIFETIME", "60"};
  std::unique_ptr<store::Store> db;
  std::unique_ptr<browser::Manager> mgr;
  std::int64_t created = 0;
};

}  // namespace pluvara::testing
