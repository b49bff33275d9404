#include <atomic>
#include <condition_variable>
#include <mutex>

#include <nlohmann/json.hpp>

#include "internal/bridge/bridge.hpp"
#include "tests/app/app_fixture.hpp"
#include "tests/browser/fake_browser.hpp"

namespace pluvara::testing {
namespace {

using bridge::Bridge;
using bridge::Reply;

TEST_F(AppTest, BridgeRejectsUndecodableArgumentsBeforeTheOperationRuns) {
  Bridge b(*app);
  struct Case {
    const char* op;
    const char* args;
    const char* wantInError;
  };
  for (const Case& c : {
           Case{"CreateAvatar", R"([{"name":"x","proxyPort":7890.5}])", "proxyPort"},
           Case{"CreateAvatar", R"([{"name":"x","proxyPort":"7890"}])", "proxyPort"},
           Case{"CreateAvatar", R"([{"name":5}])", "name"},
           Case{"CreateAvatar", R"([[1,2]])", "JSON 对象"},
           Case{"CreateAvatar", R"([])", "需要 1 个参数"},
           Case{"UpdateAvatar", R"([{"id":"x","showTitle":"yes"}])", "showTitle"},
           Case{"DeleteAvatar", R"([5])", "应为文本"},
           Case{"StartAvatar", R"(["a","b"])", "需要 1 个参数"},
           Case{"SetBrowserMode", R"({"mode":"auto"})", "JSON 数组"},
           Case{"SetBrowserPath", R"(not json)", "JSON 数组"},
           Case{"ListAvatars", R"([1])", "需要 0 个参数"},
           Case{"DropTables", R"([])", "未知操作: DropTables"},
       }) {
    Reply r = b.CallNow(c.op, c.args);
    EXPECT_FALSE(r.ok) << c.op << " " << c.args;
    EXPECT_NE(r.body.find(c.wantInError), std::string::npos) << c.op << " " << r.body;
    // The decoding alone refuses the same way.
    auto checked = Bridge::CheckCall(c.op, c.args);
    ASSERT_FALSE(checked) << c.op << " " << c.args;
    EXPECT_EQ(checked.error().message, r.body);
  }
  // Decoding accepts a good call without running it.
  EXPECT_TRUE(Bridge::CheckCall("CreateAvatar", R"([{"name":"x","proxyPort":7890}])"));
  EXPECT_TRUE(Bridge::CheckCall("UpdateAvatar", "[null]"));
  // Nothing reached the store.
  EXPECT_TRUE(app->ListAvatars().value().empty());
}

TEST_F(AppTest, BridgeAnswersWithJsonValuesNullOrErrorText) {
  Bridge b(*app);
  Reply created = b.CallNow("CreateAvatar", R"([{"name":"<b>&","startupUrls":null,"x":1}])");
  ASSERT_TRUE(created.ok) << created.body;
  auto a = nlohmann::json::parse(created.body);
  EXPECT_EQ(a["name"], "<b>&");
  EXPECT_EQ(created.body.find("<b>"), std::string::npos);  // escaped on the wire
  EXPECT_EQ(a["startupUrls"], nlohmann::json::array());

  Reply list = b.CallNow("ListAvatars", "[]");
  ASSERT_TRUE(list.ok);
  EXPECT_EQ(nlohmann::json::parse(list.body).size(), 1u);
  EXPECT_EQ(b.CallNow("ListPlugins", "[]").body, "[]");

  EXPECT_EQ(b.CallNow("SetBrowserMode", R"(["system"])").body, "null");
  EXPECT_EQ(b.CallNow("GetBrowserMode", "[]").body, R"("system")");
  Reply bad = b.CallNow("SetBrowserMode", R"(["Auto"])");
  EXPECT_FALSE(bad.ok);
  EXPECT_EQ(bad.body, "无效的浏览器模式: Auto");
  EXPECT_EQ(b.CallNow("GetBrowserVersion", R"([""])").body, R"("")");
  EXPECT_EQ(Bridge::Operations().size(), 31u);

  // The proxy check takes the avatar as the editor holds it; these fail before any request.
  Reply none = b.CallNow("CheckProxy", R"([{"name":"x","proxyType":""}])");
  EXPECT_FALSE(none.ok);
  EXPECT_EQ(none.body, "未设置代理");
  const std::string dead = std::to_string(unusedPort());
  Reply down =
      b.CallNow("CheckProxy", R"([{"name":"x","proxyType":"socks5","proxyHost":"127.0.0.1",)"
                              R"("proxyPort":)" +
                                  dead + R"(,"proxyUser":"u","proxyPass":"p"}])");
  EXPECT_FALSE(down.ok);
  EXPECT_TRUE(down.body.starts_with("无法连接代理服务器 127.0.0.1:" + dead)) << down.body;

  // A plain number that moves with a write and stays put over reads.
  Reply rev = b.CallNow("GetRevision", "[]");
  ASSERT_TRUE(rev.ok) << rev.body;
  const auto before = nlohmann::json::parse(rev.body);
  ASSERT_TRUE(before.is_number_unsigned()) << rev.body;
  EXPECT_EQ(b.CallNow("ListAvatars", "[]").ok, true);
  EXPECT_EQ(nlohmann::json::parse(b.CallNow("GetRevision", "[]").body), before);
  ASSERT_TRUE(b.CallNow("DeleteAvatar", nlohmann::json::array({a["id"]}).dump()).ok);
  EXPECT_GT(nlohmann::json::parse(b.CallNow("GetRevision", "[]").body).get<std::uint64_t>(),
            before.get<std::uint64_t>());
  EXPECT_FALSE(b.CallNow("GetRevision", "[1]").ok);
}

TEST_F(AppTest, BridgeCallsRunOnTheirOwnThreadsAndSettleOnce) {
  Bridge b(*app);
  constexpr int kCalls = 40;
  std::mutex mu;
  std::condition_variable cv;
  int settled = 0;
  std::atomic<int> failures{0};
  for (int i = 0; i < kCalls; ++i) {
    std::string args = i % 2 ? "[]" : R"([{"name":"n)" + std::to_string(i) + R"("}])";
    b.Call(i % 2 ? "ListAvatars" : "CreateAvatar", args, [&](Reply r) {
      if (!r.ok) failures++;
      std::lock_guard lock(mu);
      ++settled;
      cv.notify_all();
    });
  }
  std::unique_lock lock(mu);
  ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(60), [&] { return settled == kCalls; }));
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(app->ListAvatars().value().size(), static_cast<size_t>(kCalls / 2));
}

}  // namespace
}  // namespace pluvara::testing
