#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "internal/store/store.hpp"
#include "tests/app/app_fixture.hpp"

namespace pluvara::testing {
namespace {

namespace fs = std::filesystem;

TEST_F(AppTest, StartupBuildsTheDataDirectoryLayout) {
  for (const char* entry : {"data.db", "profiles", "browser", "extensions"}) {
    EXPECT_TRUE(fs::exists(dataDir() / entry)) << entry;
  }
  auto created = app->CreateAvatar(named("keep me"));
  ASSERT_TRUE(created);
  app->shutdown();

  // A second start-up on the same directory keeps everything.
  App again;
  ASSERT_TRUE(again.runStartup(nullptr));
  auto list = again.ListAvatars();
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ((*list)[0].Name, "keep me");
  EXPECT_EQ(again.GetBrowserPath(), FAKE_BROWSER_PATH);
}

TEST(AppStartup, WithoutAppDataTheHomeDirectoryIsUsed) {
  TempDir dir;
  ScopedEnv appdata("APPDATA", "");
  ScopedEnv xdg("XDG_DATA_HOME", nullptr);
  ScopedEnv home("HOME", dir.path().c_str());
  ScopedEnv config("XDG_CONFIG_HOME", (dir / "config").c_str());
  ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", nullptr);
  App app;
  ASSERT_TRUE(app.runStartup(nullptr));
  EXPECT_EQ(app.dataDir(), dir / ".local" / "share" / "pluvara");
  EXPECT_TRUE(fs::exists(dir / ".local" / "share" / "pluvara" / "data.db"));
}

TEST(AppStartupDeathTest, AFileInTheWayEndsTheProcessWithStatus2) {
  TempDir dir;
  std::ofstream(dir / "pluvara") << "not a directory";
  ScopedEnv appdata("APPDATA", dir.path().c_str());
  ScopedEnv config("XDG_CONFIG_HOME", (dir / "config").c_str());
  ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", nullptr);
  EXPECT_EXIT(
      {
        App app;
        app.startup(nullptr);
      },
      ::testing::ExitedWithCode(2), "启动失败.*不是目录");
}

TEST_F(AppTest, CreateFillsDefaultsAndReplacesCoreFields) {
  EXPECT_EQ(app->CreateAvatar(named("")).error().message, "名称不能为空");
  models::Avatar sent = named(" ");
  sent.ID = "chosen-by-page";
  sent.Status = "running";
  sent.CreatedAt = 5;
  sent.DebugPort = 0;
  auto before = std::chrono::system_clock::now();
  auto a = app->CreateAvatar(sent);
  ASSERT_TRUE(a) << a.error().message;
  EXPECT_EQ(a->ID.size(), 36u);
  EXPECT_NE(a->ID, "chosen-by-page");
  EXPECT_EQ(a->Emoji, "🦊");
  EXPECT_EQ(a->ProxyType, "");  // "不使用代理" is not turned into a proxy
  EXPECT_EQ(a->Status, "stopped");
  EXPECT_GE(a->CreatedAt,
            std::chrono::duration_cast<std::chrono::seconds>(before.time_since_epoch()).count());
  EXPECT_EQ(a->UserDataDir, (dataDir() / "profiles" / a->ID).string());
  EXPECT_FALSE(fs::exists(a->UserDataDir));  // the first launch creates it
  auto list = app->ListAvatars().value();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0], *a);
}

TEST_F(AppTest, UpdateCopiesEditableFieldsAndKeepsRunningState) {
  EXPECT_EQ(app->UpdateAvatar(named("")).error().message, "镜户不存在");
  auto a = app->CreateAvatar(named("first")).value();
  ASSERT_TRUE(app->StartAvatar(a.ID)) << record();
  auto running = app->ListAvatars().value()[0];
  ASSERT_EQ(running.Status, "running");

  models::Avatar sent = named("second");
  sent.ID = a.ID;
  sent.Emoji = "";
  sent.ProxyType = "";
  sent.StartupURLs = {"https://x.example"};
  sent.Status = "stopped";
  sent.DebugPort = 1;
  sent.UserDataDir = "/elsewhere";
  sent.CreatedAt = 1;
  ASSERT_TRUE(app->UpdateAvatar(sent));
  auto got = app->ListAvatars().value()[0];
  EXPECT_EQ(got.Name, "second");
  EXPECT_EQ(got.Emoji, "");      // no defaults on update
  EXPECT_EQ(got.ProxyType, "");  // no defaults on update
  EXPECT_EQ(got.StartupURLs, sent.StartupURLs);
  EXPECT_EQ(got.Status, "running");
  EXPECT_EQ(got.DebugPort, running.DebugPort);
  EXPECT_EQ(got.UserDataDir, a.UserDataDir);
  EXPECT_EQ(got.CreatedAt, a.CreatedAt);

  sent.Name = "";
  EXPECT_EQ(app->UpdateAvatar(sent).error().message, "名称不能为空");
}

TEST_F(AppTest, StartRefusesARunningAvatarWithoutLaunching) {
  auto a = app->CreateAvatar(named("x")).value();
  EXPECT_EQ(app->StartAvatar("missing").error().message, "镜户不存在");
  ASSERT_TRUE(app->StartAvatar(a.ID));
  std::string firstLaunch = record();
  EXPECT_EQ(app->StartAvatar(a.ID).error().message, "镜户已在运行");
  EXPECT_EQ(record(), firstLaunch);
}

TEST_F(AppTest, StartSkipsPluginsWithoutRecordOrManifest) {
  // A record whose directory lost its manifest, and an ID with no record at all.
  auto store = store::Store::Open(dataDir());
  ASSERT_TRUE(store);
  fs::create_directories(dataDir() / "extensions" / "p1");
  models::Plugin p;
  p.ID = "p1";
  p.Name = "gone";
  p.DirPath = (dataDir() / "extensions" / "p1").string();
  ASSERT_TRUE((*store)->CreatePlugin(p));
  models::Avatar sent = named("x");
  sent.PluginIDs = {"p1", "never-imported"};
  auto a = app->CreateAvatar(sent).value();
  // Without usable extensions the avatar needs no built-in browser: the user's path is used.
  ASSERT_TRUE(app->StartAvatar(a.ID)) << record();
  EXPECT_EQ(record().find("--load-extension"), std::string::npos) << record();
}

TEST_F(AppTest, DeleteStopsARunningAvatarAndKeepsItsProfile) {
  auto a = app->CreateAvatar(named("x")).value();
  ASSERT_TRUE(app->StartAvatar(a.ID));
  ASSERT_TRUE(fs::is_directory(a.UserDataDir));
  ASSERT_TRUE(app->DeleteAvatar(a.ID));
  EXPECT_TRUE(app->ListAvatars().value().empty());
  EXPECT_TRUE(fs::is_directory(a.UserDataDir));
  EXPECT_TRUE(app->DeleteAvatar(a.ID));  // a second delete changes nothing
}

TEST_F(AppTest, StopOfAStoppedAvatarStillRecordsStopped) {
  auto a = app->CreateAvatar(named("x")).value();
  EXPECT_EQ(app->StopAvatar("missing").error().message, "镜户不存在");
  ASSERT_TRUE(app->StopAvatar(a.ID));
  auto got = app->ListAvatars().value()[0];
  EXPECT_EQ(got.Status, "stopped");
  EXPECT_EQ(got.DebugPort, 0);
}

TEST_F(AppTest, RecoveryAtStartupKeepsLiveBrowsersAndStopsDeadOnes) {
  auto live = app->CreateAvatar(named("live")).value();
  auto dead = app->CreateAvatar(named("dead")).value();
  ASSERT_TRUE(app->StartAvatar(live.ID));
  {
    auto store = store::Store::Open(dataDir());
    ASSERT_TRUE(store);
    ASSERT_TRUE((*store)->SetAvatarStatus(dead.ID, "running", 1));  // nothing answers there
  }
  app->shutdown();

  App next;
  ASSERT_TRUE(next.runStartup(nullptr));
  const auto recovered = next.ListAvatars().value();
  for (const auto& a : recovered) {
    if (a.ID == live.ID) {
      EXPECT_EQ(a.Status, "running");
    }
    if (a.ID == dead.ID) {
      EXPECT_EQ(a.Status, "stopped");
      EXPECT_EQ(a.DebugPort, 0);
    }
  }
  // The adopted browser is closed through its debug port.
  ASSERT_TRUE(next.StopAvatar(live.ID));
  EXPECT_EQ(next.ListAvatars().value()[0].Status, "stopped");
}

// The page asks for the lists only when the revision moved: a browser that ends by itself is
// recorded by the watch thread, not by any call of the page, and must move it too.
TEST_F(AppTest, RevisionMovesWhenTheWatchRecordsABrowserThatEndedByItself) {
  ScopedEnv shortLife("FAKE_BROWSER_LIFETIME", "2");
  auto a = app->CreateAvatar(named("x")).value();
  ASSERT_TRUE(app->StartAvatar(a.ID)) << record();
  const auto started = app->GetRevision();
  ASSERT_EQ(app->ListAvatars().value()[0].Status, "running");
  EXPECT_EQ(app->GetRevision(), started);  // reading is no change

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (app->ListAvatars().value()[0].Status == "running" &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_EQ(app->ListAvatars().value()[0].Status, "stopped");
  EXPECT_GT(app->GetRevision(), started);
}

}  // namespace
}  // namespace pluvara::testing
