#pragma once
// Shared pieces of the fault tests: an environment that places the data directory in a temporary
// folder, the App on it, the helper process that runs App until it is killed, and looks at the
// processes and files a fault leaves behind.

#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app.hpp"
#include "internal/platform/process.hpp"
#include "tests/support/files.hpp"
#include "tests/support/temp_dir.hpp"

namespace pluvara::testing {

using namespace std::chrono_literals;

// The process state letter from /proc, or 0 when there is no such process.
inline char processState(int pid) {
  std::string stat = readText("/proc/" + std::to_string(pid) + "/stat");
  auto close = stat.rfind(')');
  if (close == std::string::npos || close + 2 >= stat.size()) return 0;
  return stat[close + 2];
}

// Running, in the sense that it can still do something: a zombie counts as gone.
inline bool processAlive(int pid) {
  char s = processState(pid);
  return s != 0 && s != 'Z' && s != 'X';
}

// Waits until the process is gone; false when it is still there after the limit.
inline bool waitGone(int pid, std::chrono::milliseconds limit) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (processAlive(pid)) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// This process's children that are still alive (not yet exited or not reaped zombies).
inline std::vector<int> liveChildren() {
  std::vector<int> out;
  const std::string me = std::to_string(::getpid());
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = e.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string stat = readText(e.path() / "stat");
    auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 2));
    std::string state, ppid;
    rest >> state >> ppid;
    if (ppid == me && state != "Z" && state != "X") out.push_back(std::stoi(name));
  }
  return out;
}

// Kills a process group we started, whether or not we are its parent.
inline void killGroup(int pid) {
  if (pid > 0) ::kill(-pid, SIGKILL);
}

inline std::string integrityCheck(const std::filesystem::path& db) {
  sqlite3* h = nullptr;
  std::string out;
  if (sqlite3_open_v2(db.c_str(), &h, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(h, "PRAGMA integrity_check", -1, &st, nullptr) == SQLITE_OK) {
      while (sqlite3_step(st) == SQLITE_ROW) {
        if (!out.empty()) out += "\n";
        out += reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
      }
    }
    sqlite3_finalize(st);
  } else {
    out = sqlite3_errmsg(h);
  }
  sqlite3_close(h);
  return out;
}

// Whether text is prefix, then one or more characters out of allowed, then suffix.
inline bool shaped(const std::string& text, const std::string& prefix, std::string_view allowed,
                   const std::string& suffix) {
  if (text.size() <= prefix.size() + suffix.size()) return false;
  if (!text.starts_with(prefix) || !text.ends_with(suffix)) return false;
  std::string_view middle(text);
  middle = middle.substr(prefix.size(), text.size() - prefix.size() - suffix.size());
  return middle.find_first_not_of(allowed) == std::string_view::npos;
}

// The names directly inside a directory, sorted.
inline std::set<std::string> namesIn(const std::filesystem::path& dir) {
  std::set<std::string> out;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec))
    out.insert(e.path().filename().string());
  return out;
}

// The data directory in a temporary folder; the fake browser records into it and ends by itself
// after a while, so a failed test never leaves one behind for long.
class FaultTest : public ::testing::Test {
 protected:
  FaultTest()
      : appdata_("APPDATA", (dir / "roaming").c_str()),
        config_("XDG_CONFIG_HOME", (dir / "config").c_str()),
        bus_("DBUS_SESSION_BUS_ADDRESS", nullptr),
        record_("FAKE_BROWSER_RECORD", recordPath().c_str()),
        lifetime_("FAKE_BROWSER_LIFETIME", "120") {}
  // A failed test may leave browsers of its own; they must not outlive it.
  ~FaultTest() override {
    for (int pid : liveChildren()) killGroup(pid);
  }

  std::filesystem::path dataDir() const { return dir / "roaming" / "pluvara"; }
  std::filesystem::path extensionsDir() const { return dataDir() / "extensions"; }
  std::filesystem::path recordPath() const { return dir / "record.json"; }

  // A fresh App on the data directory, started up.
  std::unique_ptr<App> openApp() {
    auto a = std::make_unique<App>();
    auto ok = a->runStartup(nullptr);
    EXPECT_TRUE(ok) << ok.error().message;
    return ok ? std::move(a) : nullptr;
  }

  TempDir dir;

 private:
  ScopedEnv appdata_, config_, bus_, record_, lifetime_;
};

// The helper program that runs App in a process of its own, so that the test can kill it with
// SIGKILL in the middle of an operation. Its output (ready / ok / error lines) goes to a file.
class ChildApp {
 public:
  ChildApp(const std::filesystem::path& outFile, const std::vector<std::string>& args)
      : out_(outFile) {
    platform::ProcessSpec spec;
    spec.exe = FAULT_CHILD_PATH;
    spec.args = args;
    spec.env = platform::currentEnvironment();
    spec.output = outFile;
    auto p = platform::Process::start(spec);
    EXPECT_TRUE(p) << p.error().message;
    if (p) process_ = *p;
  }
  ~ChildApp() { killNow(); }

  // Waits until the output holds a line starting with prefix; false after the limit or when
  // the child ended first.
  bool waitFor(const std::string& prefix, std::chrono::milliseconds limit = 60s) const {
    auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
      if (hasLine(prefix)) return true;
      if (!process_ || process_->done().raised() || std::chrono::steady_clock::now() > until)
        return hasLine(prefix);
      std::this_thread::sleep_for(2ms);
    }
  }
  bool hasLine(const std::string& prefix) const {
    std::istringstream in(readText(out_));
    for (std::string line; std::getline(in, line);)
      if (line.starts_with(prefix)) return true;
    return false;
  }
  std::string output() const { return readText(out_); }
  bool ended() const { return !process_ || process_->done().raised(); }

  // SIGKILL (the child is alone in its process group) and wait until it has been reaped.
  void killNow() {
    if (!process_) return;
    process_->kill();
    process_->done().wait();
  }

 private:
  std::filesystem::path out_;
  std::shared_ptr<platform::Process> process_;
};

}  // namespace pluvara::testing
