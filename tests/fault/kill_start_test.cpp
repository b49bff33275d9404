// The app killed with SIGKILL while it starts an avatar's browser, then started again.
//
// The status "running" is written only once the browser answers. An app killed before that
// leaves the avatar recorded as stopped with no port, so the next start-up's recovery has
// nothing to look at and the browser left behind is not adopted: the avatar shows stopped and
// starts a browser of its own. An app killed after that leaves "running" with the port, and
// recovery keeps it when the browser still answers there.

#include <nlohmann/json.hpp>

#include "internal/platform/http.hpp"
#include "tests/fault/fault_fixture.hpp"

namespace pluvara::testing {
namespace {

namespace fs = std::filesystem;

class KillStartTest : public FaultTest {
 protected:
  void SetUp() override {
    // The browser: a script that notes its pid, holds until "go" exists (a browser slow to open
    // its debug port), then becomes the fake browser with the same pid.
    writeExecutable(dir / "slow-browser", "echo $$ >> '" + (dir / "launched").string() + "'\n" +
                                              "while [ ! -e '" + (dir / "go").string() +
                                              "' ]; do sleep 0.02; done\n" + "exec '" +
                                              FAKE_BROWSER_PATH + "' \"$@\"");
    auto app = openApp();
    ASSERT_TRUE(app);
    ASSERT_TRUE(app->SetBrowserPath((dir / "slow-browser").string()));
    auto a = app->CreateAvatar(models::Avatar{.Name = "Shop"});
    ASSERT_TRUE(a) << a.error().message;
    id = a->ID;
  }

  void TearDown() override {
    for (int pid : leftBehind) {
      killGroup(pid);
      waitGone(pid, 10s);
    }
  }

  models::Avatar stored(App& app) {
    auto list = app.ListAvatars();
    EXPECT_TRUE(list && list->size() == 1);
    return list && !list->empty() ? list->front() : models::Avatar{};
  }

  // The pid and debug port of the fake browser that started last, once it has written them.
  std::pair<int, int> started() {
    for (int i = 0; i < 3000 && !fs::exists(recordPath()); ++i) std::this_thread::sleep_for(10ms);
    auto j = nlohmann::json::parse(readText(recordPath()), nullptr, false);
    if (!j.is_object()) return {0, 0};
    int port = 0;
    for (const auto& arg : j["args"]) {
      std::string s = arg.get<std::string>();
      if (s.starts_with("--remote-debugging-port=")) port = std::stoi(s.substr(24));
    }
    return {j.value("pid", 0), port};
  }

  static bool answers(int port) {
    auto url = "http://127.0.0.1:" + std::to_string(port) + "/json/version";
    for (int i = 0; i < 500; ++i) {
      if (auto r = platform::loopbackGet(url, 500ms); r && r->status == 200) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }

  std::string id;
  std::vector<int> leftBehind;  // browsers the killed app started, ours to end
};

TEST_F(KillStartTest, KilledBeforeTheBrowserAnswersShowsStoppedAndStartsAnew) {
  {
    ChildApp child(dir / "child.out", {"start", id, "hold"});
    ASSERT_TRUE(child.waitFor("ready")) << child.output();
    for (int i = 0; i < 3000 && readText(dir / "launched").empty(); ++i)
      std::this_thread::sleep_for(10ms);
    const int launched = std::atoi(readText(dir / "launched").c_str());
    ASSERT_GT(launched, 0);
    leftBehind.push_back(launched);
    EXPECT_FALSE(child.hasLine("ok")) << "the start cannot have finished: " << child.output();
    child.killNow();
    EXPECT_TRUE(processAlive(launched)) << "the browser outlives the app";
  }
  // The orphan now opens its port and answers, unknown to anyone.
  std::ofstream(dir / "go").put('1');
  auto [orphanPid, orphanPort] = started();
  ASSERT_GT(orphanPort, 0);
  ASSERT_TRUE(answers(orphanPort));
  fs::remove(recordPath());

  auto app = openApp();
  ASSERT_TRUE(app);
  auto a = stored(*app);
  EXPECT_EQ(a.Status, "stopped");
  EXPECT_EQ(a.DebugPort, 0);

  ASSERT_TRUE(app->StartAvatar(id));
  a = stored(*app);
  EXPECT_EQ(a.Status, "running");
  EXPECT_GT(a.DebugPort, 0);
  EXPECT_NE(a.DebugPort, orphanPort);
  auto [pid, port] = started();
  EXPECT_NE(pid, orphanPid);
  EXPECT_EQ(port, a.DebugPort);
  EXPECT_TRUE(answers(port));

  ASSERT_TRUE(app->StopAvatar(id));
  a = stored(*app);
  EXPECT_EQ(a.Status, "stopped");
  EXPECT_EQ(a.DebugPort, 0);
  EXPECT_TRUE(waitGone(pid, 10s)) << "the browser of this run is closed by the stop";
}

TEST_F(KillStartTest, KilledAfterTheStartIsRecordedAdoptsTheBrowserThatStillAnswers) {
  std::ofstream(dir / "go").put('1');
  int orphanPid = 0, orphanPort = 0;
  {
    ChildApp child(dir / "child.out", {"start", id, "hold"});
    ASSERT_TRUE(child.waitFor("ok")) << child.output();
    std::tie(orphanPid, orphanPort) = started();
    ASSERT_GT(orphanPid, 0);
    leftBehind.push_back(orphanPid);
    child.killNow();
  }
  ASSERT_TRUE(answers(orphanPort));
  fs::remove(recordPath());

  auto app = openApp();
  ASSERT_TRUE(app);
  auto a = stored(*app);
  EXPECT_EQ(a.Status, "running");
  EXPECT_EQ(a.DebugPort, orphanPort);

  auto again = app->StartAvatar(id);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message, "镜户已在运行");

  // The adopted browser is asked to close through its port.
  ASSERT_TRUE(app->StopAvatar(id));
  a = stored(*app);
  EXPECT_EQ(a.Status, "stopped");
  EXPECT_EQ(a.DebugPort, 0);
  EXPECT_TRUE(waitGone(orphanPid, 10s));

  ASSERT_TRUE(app->StartAvatar(id));
  EXPECT_EQ(stored(*app).Status, "running");
  auto [pid, port] = started();
  EXPECT_TRUE(answers(port));
  ASSERT_TRUE(app->StopAvatar(id));
  EXPECT_EQ(stored(*app).Status, "stopped");
  EXPECT_TRUE(waitGone(pid, 10s));
}

}  // namespace
}  // namespace pluvara::testing
