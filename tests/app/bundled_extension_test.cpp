// An extension imported through the App loads into the built-in browser an avatar starts.
// The built-in browser here is Debian's Chromium behind a wrapper that adds what running headless
// as root in a container needs; the product never adds these switches itself.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "app.hpp"
#include "internal/browser/downloader.hpp"
#include "internal/browser/probe.hpp"
#include "internal/platform/cdp.hpp"
#include "tests/plugin/zip_fixture.hpp"
#include "tests/support/temp_dir.hpp"

namespace pluvara::testing {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The Chromium binary itself: Debian's /usr/bin/chromium launcher consumes a "--" terminator.
std::string chromiumBinary() {
  for (const char* p : {"/usr/lib/chromium/chromium", "/usr/bin/chromium"})
    if (fs::exists(p)) return p;
  return "";
}

std::string readText(const fs::path& path) {
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), {}};
}

class BundledExtensionTest : public ::testing::Test {
 protected:
  BundledExtensionTest()
      : appdata_("APPDATA", (dir / "roaming").c_str()),
        config_("XDG_CONFIG_HOME", (dir / "config").c_str()),
        bus_("DBUS_SESSION_BUS_ADDRESS", nullptr) {}

  void SetUp() override {
    if (chromiumBinary().empty()) GTEST_SKIP() << "Chromium is not installed (scripts/setup)";
    app = std::make_unique<App>();
    auto ok = app->runStartup(nullptr);
    ASSERT_TRUE(ok) << ok.error().message;
    const fs::path exe = app->dataDir() / "browser" /
                         ("chromium-" + std::to_string(browser::kBundledBuild)) / "chrome";
    fs::create_directories(exe.parent_path());
    {
      std::ofstream out(exe);
      out << "#!/bin/sh\nexec " << chromiumBinary()
          << " --no-sandbox --headless=new --disable-gpu --disable-background-networking"
             " --disable-component-update --disable-sync --disable-quic \"$@\"\n";
    }
    fs::permissions(exe, fs::perms(0755));
    ASSERT_EQ(app->GetBundledBrowserPath(), exe.string());
  }

  void TearDown() override {
    if (!app) return;
    if (auto list = app->ListAvatars()) {
      for (const auto& a : *list)
        if (a.Status == "running") (void)app->StopAvatar(a.ID);
    }
  }

  TempDir dir;

 private:
  ScopedEnv appdata_, config_, bus_;

 protected:
  std::unique_ptr<App> app;
};

TEST_F(BundledExtensionTest, ImportedExtensionRunsItsServiceWorkerInTheStartedBrowser) {
  const fs::path zip = dir / "worker.zip";
  writeZip(zip, {{"manifest.json",
                  R"({"manifest_version": 3, "name": "Worker probe", "version": "1.0.0",)"
                  R"( "background": {"service_worker": "sw.js"}})"},
                 {"sw.js", "self.addEventListener('install', () => self.skipWaiting());\n"}});
  auto plugin = app->ImportPlugin(zip.string());
  ASSERT_TRUE(plugin) << plugin.error().message;

  models::Avatar a;
  a.Name = "extension host";
  a.PluginIDs = {plugin->ID};
  auto created = app->CreateAvatar(a);
  ASSERT_TRUE(created) << created.error().message;
  const fs::path log = fs::path(created->UserDataDir) / "browser.log";
  auto started = app->StartAvatar(created->ID);
  ASSERT_TRUE(started) << started.error().message << "\nbrowser.log:\n" << readText(log);

  auto list = app->ListAvatars();
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 1u);
  const auto running = list->front();
  ASSERT_EQ(running.Status, "running");
  const int port = static_cast<int>(running.DebugPort);
  ASSERT_GT(port, 0);

  auto url = browser::browserWSURL(port);
  ASSERT_FALSE(url.empty()) << "no /json/version on port " << port;
  auto c = platform::cdp::Connection::open(url, std::chrono::seconds(10));
  ASSERT_TRUE(c) << c.error().message;

  // The worker registers shortly after the browser answers; give it a few seconds.
  std::string worker, seen;
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  while (worker.empty() && Clock::now() < deadline) {
    auto targets = (*c)->call("Target.getTargets");
    ASSERT_TRUE(targets) << targets.error().message;
    seen.clear();
    for (const auto& t : (*targets)["targetInfos"]) {
      const std::string type = t.value("type", ""), turl = t.value("url", "");
      seen += type + " " + turl + "\n";
      if ((type == "service_worker" || type == "background_page") &&
          turl.starts_with("chrome-extension://"))
        worker = turl;
    }
    if (worker.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  EXPECT_TRUE(worker.ends_with("/sw.js")) << "targets:\n"
                                          << seen << "browser.log:\n"
                                          << readText(log);

  ASSERT_TRUE(app->StopAvatar(running.ID));
  EXPECT_FALSE(browser::isCDPAlive(port));
}

}  // namespace
}  // namespace pluvara::testing
