#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "app.hpp"
#include "tests/support/temp_dir.hpp"

namespace pluvara::testing {

// An App on a data directory of its own, with the fake browser as the user's browser.
class AppTest : public ::testing::Test {
 protected:
  AppTest()
      : appdata_("APPDATA", (dir / "roaming").c_str()),
        config_("XDG_CONFIG_HOME", (dir / "config").c_str()),
        bus_("DBUS_SESSION_BUS_ADDRESS", nullptr),
        record_("FAKE_BROWSER_RECORD", (dir / "record.json").c_str()),
        lifetime_("FAKE_BROWSER_LIFETIME", "60") {}

  void SetUp() override {
    app = std::make_unique<App>();
    auto ok = app->runStartup(nullptr);
    ASSERT_TRUE(ok) << ok.error().message;
    ASSERT_TRUE(app->SetBrowserPath(FAKE_BROWSER_PATH));
  }

  void TearDown() override {
    // Browsers are meant to outlive the app; the tests' own must not outlive the test.
    if (!app) return;
    if (auto list = app->ListAvatars()) {
      for (const auto& a : *list) {
        if (a.Status == "running") (void)app->StopAvatar(a.ID);
      }
    }
  }

  std::filesystem::path dataDir() const { return dir / "roaming" / "pluvara"; }

  std::string record() const {
    std::ifstream in(dir / "record.json");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  models::Avatar named(const std::string& name) {
    models::Avatar a;
    a.Name = name;
    return a;
  }

  TempDir dir;

 private:
  ScopedEnv appdata_, config_, bus_, record_, lifetime_;

 protected:
  std::unique_ptr<App> app;
};

}  // namespace pluvara::testing
