// The proxy check against a loopback address that answers with an IP, through the fixture
// upstreams.

#include <gtest/gtest.h>

#include "internal/relay/check.hpp"
#include "tests/browser/loopback_server.hpp"
#include "tests/relay/proxy_fixture.hpp"

namespace pluvara::testing {
namespace {

using namespace std::chrono_literals;
using Kind = FixtureProxy::Kind;

class CheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    site.page("/ip", "203.0.113.5\n", "text/plain");
    site.page("/json", R"({"ip":"2001:db8::7"})", "application/json");
    site.page("/html", "<html>hello</html>");
  }
  std::string at(const std::string& path) {
    return "http://check.test:" + std::to_string(site.port()) + path;
  }
  LoopbackServer site;
};

TEST_F(CheckTest, GivesTheAddressTheFarSideSawThroughEitherKindOfProxy) {
  for (Kind kind : {Kind::Http, Kind::Socks5}) {
    FixtureProxy proxy(kind, "alice", "pw");
    relay::Upstream up{kind == Kind::Http ? "http" : "socks5", "127.0.0.1", proxy.port(), "alice",
                       "pw"};
    auto found = relay::checkProxy(up, at("/ip"), 5s);
    ASSERT_TRUE(found) << found.error().message;
    EXPECT_EQ(found->ip, "203.0.113.5");
    EXPECT_GE(found->latencyMs, 0);
    EXPECT_LT(found->latencyMs, 5000);
    ASSERT_EQ(proxy.served().size(), 1u);
    EXPECT_NE(proxy.served()[0].find("check.test:"), std::string::npos);
    auto json = relay::checkProxy(up, at("/json"), 5s);
    ASSERT_TRUE(json) << json.error().message;
    EXPECT_EQ(json->ip, "2001:db8::7");
  }
}

TEST_F(CheckTest, EveryFailureIsSaidInWords) {
  FixtureProxy http(Kind::Http, "alice", "pw");
  FixtureProxy socks(Kind::Socks5, "alice", "pw");
  FixtureProxy silent(Kind::Silent);
  FixtureProxy garbage(Kind::Garbage);
  int deadPort = 0;
  {
    FixtureProxy gone(Kind::Silent);
    deadPort = gone.port();
  }
  struct Case {
    const char* name;
    relay::Upstream up;
    std::string path;
    std::string error;  // the start of the text
  } cases[] = {
      {"http, bad password",
       {"http", "127.0.0.1", http.port(), "alice", "nope"},
       "/ip",
       "代理认证失败"},
      {"socks5, bad password",
       {"socks5", "127.0.0.1", socks.port(), "alice", "nope"},
       "/ip",
       "代理认证失败"},
      {"socks5, no user name",
       {"socks5", "127.0.0.1", socks.port(), "", ""},
       "/ip",
       "代理认证失败"},
      {"dead proxy",
       {"http", "127.0.0.1", deadPort, "alice", "pw"},
       "/ip",
       "无法连接代理服务器 127.0.0.1:" + std::to_string(deadPort)},
      {"proxy host resolves nowhere",
       {"socks5", "check-test.invalid", 1080, "a", "b"},
       "/ip",
       "无法解析代理服务器地址 check-test.invalid"},
      {"proxy speaks garbage",
       {"socks5", "127.0.0.1", garbage.port(), "a", "b"},
       "/ip",
       "代理服务器的回答无法识别"},
      {"proxy never answers",
       {"socks5", "127.0.0.1", silent.port(), "a", "b"},
       "/ip",
       "代理检测超时 (700 毫秒)"},
      {"answer holds no IP",
       {"http", "127.0.0.1", http.port(), "alice", "pw"},
       "/html",
       "检测地址的回答中没有 IP 地址"},
      {"address not found",
       {"http", "127.0.0.1", http.port(), "alice", "pw"},
       "/missing",
       "检测地址回答了状态 404"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto start = std::chrono::steady_clock::now();
    auto found = relay::checkProxy(c.up, at(c.path), 700ms);
    ASSERT_FALSE(found);
    EXPECT_TRUE(found.error().message.starts_with(c.error)) << found.error().message;
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  }
}

}  // namespace
}  // namespace pluvara::testing
