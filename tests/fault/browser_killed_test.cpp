// An avatar's browser killed behind the app's back (SIGKILL to its process group), with and
// without the title lock's open DevTools connection. The app notices at once: the avatar is
// recorded as stopped with no port, a new start runs a new browser, and a stop of the dead
// browser on the way sends nothing anywhere.

#include <algorithm>
#include <nlohmann/json.hpp>

#include "internal/platform/http.hpp"
#include "tests/fault/fault_fixture.hpp"

namespace pluvara::testing {
namespace {

class BrowserKilledTest : public FaultTest {};

std::pair<int, int> lastStarted(const std::filesystem::path& record) {
  auto j = nlohmann::json::parse(readText(record), nullptr, false);
  if (!j.is_object()) return {0, 0};
  int port = 0;
  for (const auto& arg : j["args"]) {
    std::string s = arg.get<std::string>();
    if (s.starts_with("--remote-debugging-port=")) port = std::stoi(s.substr(24));
  }
  return {j.value("pid", 0), port};
}

TEST_F(BrowserKilledTest, KilledBrowserIsRecordedStoppedAndANewStartRuns) {
  auto app = openApp();
  ASSERT_TRUE(app);
  ASSERT_TRUE(app->SetBrowserPath(FAKE_BROWSER_PATH));

  for (bool titleLock : {false, true}) {
    SCOPED_TRACE(titleLock ? "with the title lock" : "without the title lock");
    auto created = app->CreateAvatar(models::Avatar{.Name = "Shop", .ShowTitle = titleLock});
    ASSERT_TRUE(created) << created.error().message;
    const std::string id = created->ID;
    auto get = [&] {
      auto a = app->ListAvatars().value();
      auto it = std::find_if(a.begin(), a.end(), [&](const auto& x) { return x.ID == id; });
      return it == a.end() ? models::Avatar{} : *it;
    };

    ASSERT_TRUE(app->StartAvatar(id));
    auto [pid, port] = lastStarted(recordPath());
    ASSERT_GT(pid, 0);
    ASSERT_EQ(get().DebugPort, port);

    killGroup(pid);

    auto until = std::chrono::steady_clock::now() + 5s;
    while (get().Status != "stopped" && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(10ms);
    EXPECT_EQ(get().Status, "stopped");
    EXPECT_EQ(get().DebugPort, 0);
    EXPECT_FALSE(processAlive(pid));
    // A stop pressed before the page refreshed only records what is already so.
    ASSERT_TRUE(app->StopAvatar(id));
    EXPECT_EQ(get().Status, "stopped");

    std::filesystem::remove(recordPath());
    ASSERT_TRUE(app->StartAvatar(id));
    auto [pid2, port2] = lastStarted(recordPath());
    ASSERT_GT(pid2, 0);
    EXPECT_NE(pid2, pid);
    EXPECT_EQ(get().Status, "running");
    EXPECT_EQ(get().DebugPort, port2);
    auto r = platform::loopbackGet("http://127.0.0.1:" + std::to_string(port2) + "/json/version");
    EXPECT_TRUE(r && r->status == 200);

    ASSERT_TRUE(app->StopAvatar(id));
    EXPECT_EQ(get().Status, "stopped");
    EXPECT_TRUE(waitGone(pid2, 10s));
  }
  EXPECT_TRUE(liveChildren().empty());
}

}  // namespace
}  // namespace pluvara::testing
