// The relay in this process against the fixture upstreams: what reaches the upstream, what the
// browser side gets back, and how it fails.

#include <gtest/gtest.h>

#include "internal/relay/request_head.hpp"
#include "tests/browser/loopback_server.hpp"
#include "tests/relay/proxy_fixture.hpp"
#include "tests/relay/relay_client.hpp"

namespace pluvara::testing {
namespace {

using namespace std::chrono_literals;
using Kind = FixtureProxy::Kind;

relay::Upstream upstream(Kind kind, int port, std::string user = "alice",
                         std::string pass = "s3cret:pw") {
  return {kind == Kind::Socks5 ? "socks5" : "http", "127.0.0.1", port, std::move(user),
          std::move(pass)};
}

TEST(RequestHead, ReadsWhatABrowserAsksAProxy) {
  struct Case {
    std::string head;
    bool ok;
    bool connect = false;
    std::string host;
    int port = 0;
    std::string path;
  } cases[] = {
      {"CONNECT example.com:443 HTTP/1.1\r\nHost: example.com:443\r\n\r\n", true, true,
       "example.com", 443},
      {"CONNECT [2001:db8::1]:8443 HTTP/1.1\r\n\r\n", true, true, "2001:db8::1", 8443},
      {"GET http://site.test/a?b=1 HTTP/1.1\r\nHost: site.test\r\n\r\n", true, false, "site.test",
       80, "/a?b=1"},
      {"POST http://user@site.test:8080 HTTP/1.0\r\n\r\n", true, false, "site.test", 8080, "/"},
      {"GET HTTP://Site.Test:81/x#frag HTTP/1.1\r\n\r\n", true, false, "Site.Test", 81, "/x"},
      {"CONNECT example.com HTTP/1.1\r\n\r\n", false},        // no port
      {"CONNECT example.com:70000 HTTP/1.1\r\n\r\n", false},  // port out of range
      {"CONNECT example.com:0 HTTP/1.1\r\n\r\n", false},
      {"GET /local HTTP/1.1\r\nHost: x\r\n\r\n", false},   // not a proxy request
      {"GET https://site.test/ HTTP/1.1\r\n\r\n", false},  // https goes by CONNECT
      {"GET ftp://site.test/ HTTP/1.1\r\n\r\n", false},
      {"GET http:///nohost HTTP/1.1\r\n\r\n", false},
      {"\x16\x03\x01\x02\x00\x01\r\n\r\n", false},  // TLS sent to a proxy port
      {"GET http://site.test/ SPDY/3\r\n\r\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.head);
    auto r = relay::parseRequestHead(c.head);
    ASSERT_EQ(r.has_value(), c.ok);
    if (!r) continue;
    EXPECT_EQ(r->connect, c.connect);
    EXPECT_EQ(r->host, c.host);
    EXPECT_EQ(r->port, c.port);
    EXPECT_EQ(r->path, c.path);
  }
}

TEST(RequestHead, NextHopGetsCredentialsOnlyFromTheRelayAndOneExchange) {
  auto r = relay::parseRequestHead(
      "GET http://site.test/p HTTP/1.1\r\nHost: site.test\r\nProxy-Authorization: Basic eA==\r\n"
      "Proxy-Connection: keep-alive\r\nConnection: keep-alive\r\nAccept: */*\r\n\r\n");
  ASSERT_TRUE(r);
  EXPECT_EQ(relay::forwardHead(*r, true, "Basic Y3JlZA=="),
            "GET http://site.test/p HTTP/1.1\r\nHost: site.test\r\nAccept: */*\r\n"
            "Proxy-Authorization: Basic Y3JlZA==\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(relay::forwardHead(*r, false, ""),
            "GET /p HTTP/1.1\r\nHost: site.test\r\nAccept: */*\r\nConnection: close\r\n\r\n");
}

TEST(Upstream, BadProxySettingsAreRefusedInWords) {
  struct Case {
    std::string type, host;
    std::int64_t port;
    std::string user;
    std::string error;  // empty: accepted
  } cases[] = {
      {"http", "proxy.example", 8080, "u", ""},
      {"socks5", "[2001:db8::2]", 1080, "u", ""},
      {"http", "proxy.example", 70000, "u", "代理端口无效: 70000，应在 1 到 65535 之间"},
      {"http", "proxy.example", -1, "u", "代理端口无效: -1，应在 1 到 65535 之间"},
      {"socks5", "proxy.example", 0, "u", "代理端口无效: 0，应在 1 到 65535 之间"},
      {"http", "", 8080, "u", "未设置代理"},
      {"", "proxy.example", 8080, "u", "未设置代理"},
      {"socks5", "proxy.example", 1080, std::string(256, 'u'),
       "SOCKS5 代理的用户名和密码各不能超过 255 字节"},
  };
  for (const auto& c : cases) {
    models::Avatar a;
    a.ProxyType = c.type;
    a.ProxyHost = c.host;
    a.ProxyPort = c.port;
    a.ProxyUser = c.user;
    auto up = relay::upstreamOf(a);
    EXPECT_EQ(up ? "" : up.error().message, c.error) << c.host << ":" << c.port;
  }
  auto line = relay::encodeUpstream({"socks5", "h", 1, "u\"\n", "p\\"});
  EXPECT_EQ(line.find('\n'), std::string::npos);
  auto back = relay::decodeUpstream(line);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->user, "u\"\n");
  EXPECT_EQ(back->pass, "p\\");
  for (const char* bad :
       {"", "{}", "not json", R"({"type":"ftp","host":"h","port":1,"user":"","pass":""})",
        R"({"type":"http","host":"h","port":65536,"user":"","pass":""})"})
    EXPECT_FALSE(relay::decodeUpstream(bad)) << bad;
}

class RelayTest : public ::testing::TestWithParam<Kind> {
 protected:
  void SetUp() override { site.page("/hello", "hello through the proxy", "text/plain"); }
  LoopbackServer site;
  EchoServer echo;
};

TEST_P(RelayTest, PlainRequestReachesTheSiteByNameLoggedIn) {
  FixtureProxy proxy(GetParam(), "alice", "s3cret:pw");
  RunningRelay relay(upstream(GetParam(), proxy.port()));
  const std::string authority = "site.test:" + std::to_string(site.port());
  auto r = exchange(relay.port(),
                    "GET http://" + authority + "/hello HTTP/1.1\r\nHost: " + authority +
                        "\r\nProxy-Connection: keep-alive\r\n\r\n",
                    5s);
  EXPECT_EQ(r.status(), 200) << r.got;
  EXPECT_NE(r.got.find("hello through the proxy"), std::string::npos);
  EXPECT_TRUE(r.closed);
  const std::string sent = GetParam() == Kind::Socks5 ? "domain " : "get ";
  EXPECT_EQ(proxy.served(), std::vector<std::string>{sent + authority});
  EXPECT_EQ(proxy.refused(), 0);
}

TEST_P(RelayTest, ConnectTunnelsBothWaysAndPassesOnAHalfClose) {
  FixtureProxy proxy(GetParam(), "alice", "s3cret:pw");
  RunningRelay relay(upstream(GetParam(), proxy.port()));
  const std::string authority = "echo.test:" + std::to_string(echo.port());
  // The bytes after the head go on at once, as a TLS client hello would; our end of the
  // connection then closes, and the echo's answer must still arrive.
  const std::string payload(200 * 1024, 'z');
  auto r =
      exchange(relay.port(),
               "CONNECT " + authority + " HTTP/1.1\r\nHost: " + authority + "\r\n\r\n" + payload,
               5s, /*halfClose=*/true);
  const std::string established = "HTTP/1.1 200 Connection established\r\n\r\n";
  ASSERT_TRUE(r.got.starts_with(established)) << r.got.substr(0, 200);
  EXPECT_EQ(r.got.size(), established.size() + payload.size());
  EXPECT_TRUE(r.closed);
  const std::string sent = GetParam() == Kind::Socks5 ? "domain " : "connect ";
  EXPECT_EQ(proxy.served(), std::vector<std::string>{sent + authority});
}

TEST_P(RelayTest, WrongCredentialsFailAsTheUpstreamSaysSo) {
  FixtureProxy proxy(GetParam(), "alice", "s3cret:pw");
  RunningRelay relay(upstream(GetParam(), proxy.port(), "alice", "wrong"));
  for (const std::string request :
       {"CONNECT site.test:443 HTTP/1.1\r\n\r\n", "GET http://site.test/ HTTP/1.1\r\n\r\n"}) {
    auto r = exchange(relay.port(), request, 5s);
    if (GetParam() == Kind::Http) {
      // A direct HTTP proxy's refusal, as the browser would have had it.
      EXPECT_EQ(r.status(), 407) << r.got;
      EXPECT_NE(r.got.find("Proxy-Authenticate: Basic realm=\"fixture\""), std::string::npos);
    } else {
      EXPECT_EQ(r.status(), 502) << r.got;
      EXPECT_NE(r.got.find("代理认证失败"), std::string::npos);
    }
    EXPECT_TRUE(r.closed);
  }
  EXPECT_EQ(proxy.refused(), 2);
  EXPECT_TRUE(proxy.served().empty());
  ASSERT_TRUE(relay.server().lastFailure());
  if (GetParam() == Kind::Socks5) {
    EXPECT_EQ(relay.server().lastFailure()->kind, relay::Failure::Auth);
  }
}

TEST_P(RelayTest, IpLiteralsGoAsAddressesAndBusyConnectionsBlockNoOther) {
  FixtureProxy proxy(GetParam(), "alice", "s3cret:pw");
  RunningRelay relay(upstream(GetParam(), proxy.port()));
  // A client that says nothing and a tunnel left idle, both held open meanwhile.
  std::thread idle([&] { (void)exchange(relay.port(), "", 3s); });
  const std::string echoAt = "127.0.0.1:" + std::to_string(echo.port());
  std::thread tunnel(
      [&] { (void)exchange(relay.port(), "CONNECT " + echoAt + " HTTP/1.1\r\n\r\n", 3s); });
  std::this_thread::sleep_for(200ms);
  const std::string authority = "127.0.0.1:" + std::to_string(site.port());
  auto r = exchange(
      relay.port(),
      "GET http://" + authority + "/hello HTTP/1.1\r\nHost: " + authority + "\r\n\r\n", 5s);
  EXPECT_EQ(r.status(), 200);
  EXPECT_LT(r.took, 2s);
  idle.join();
  tunnel.join();
  auto served = proxy.served();
  const std::string ip = GetParam() == Kind::Socks5 ? "ipv4 " : "get ";
  EXPECT_NE(std::find(served.begin(), served.end(), ip + authority), served.end());
}

INSTANTIATE_TEST_SUITE_P(Upstreams, RelayTest, ::testing::Values(Kind::Http, Kind::Socks5),
                         [](const auto& info) {
                           return info.param == Kind::Http ? std::string("Http")
                                                           : std::string("Socks5");
                         });

TEST(RelayFailure, BrokenUpstreamsGiveTheBrowserAQuickClearAnswer) {
  FixtureProxy garbage(Kind::Garbage);
  FixtureProxy silent(Kind::Silent);
  int deadPort = 0;
  {
    // A port that was free a moment ago: nothing listens there.
    FixtureProxy gone(Kind::Silent);
    deadPort = gone.port();
  }
  struct Case {
    const char* name;
    std::string type, host;
    int port;
    int status;
    std::string text;
  } cases[] = {
      {"nothing listens", "http", "127.0.0.1", deadPort, 502, "无法连接代理服务器 127.0.0.1:"},
      {"nothing listens (socks5)", "socks5", "127.0.0.1", deadPort, 502, "无法连接代理服务器"},
      {"host name resolves nowhere", "http", "relay-test.invalid", 3128, 502,
       "无法解析代理服务器地址 relay-test.invalid"},
      {"speaks garbage to CONNECT", "http", "127.0.0.1", garbage.port(), 502,
       "代理服务器的回答无法识别"},
      {"speaks garbage to SOCKS5", "socks5", "127.0.0.1", garbage.port(), 502,
       "代理服务器的回答无法识别"},
      {"never answers", "socks5", "127.0.0.1", silent.port(), 504, "连接代理服务器超时"},
      {"never answers CONNECT", "http", "127.0.0.1", silent.port(), 504, "连接代理服务器超时"},
  };
  relay::ServerOptions options;
  options.connectLimit = 400ms;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RunningRelay relay({c.type, c.host, c.port, "u", "p"}, options);
    auto r = exchange(relay.port(), "CONNECT site.test:443 HTTP/1.1\r\n\r\n", 10s);
    EXPECT_EQ(r.status(), c.status) << r.got;
    EXPECT_NE(r.got.find(c.text), std::string::npos) << r.got;
    EXPECT_TRUE(r.closed);
    EXPECT_LT(r.took, 5s);
  }
}

TEST(RelayFailure, ClientThatSendsNothingOrNonsenseIsClosed) {
  FixtureProxy proxy(Kind::Http, "u", "p");
  relay::ServerOptions options;
  options.headLimit = 300ms;
  RunningRelay relay(upstream(Kind::Http, proxy.port(), "u", "p"), options);
  auto quiet = exchange(relay.port(), "", 5s);
  EXPECT_TRUE(quiet.closed);
  EXPECT_TRUE(quiet.got.empty());
  EXPECT_GE(quiet.took, 250ms);
  EXPECT_LT(quiet.took, 3s);
  // Half a head is no better than none.
  auto partial = exchange(relay.port(), "GET http://site.test/ HTTP/1.1\r\nHost: si", 5s);
  EXPECT_TRUE(partial.closed);
  EXPECT_LT(partial.took, 3s);
  auto origin = exchange(relay.port(), "GET /index.html HTTP/1.1\r\nHost: x\r\n\r\n", 5s);
  EXPECT_EQ(origin.status(), 400);
  auto huge =
      exchange(relay.port(), "GET http://site.test/ HTTP/1.1\r\nX: " + std::string(70000, 'a'), 5s);
  EXPECT_EQ(huge.status(), 431);
  EXPECT_TRUE(proxy.served().empty());
}

}  // namespace
}  // namespace pluvara::testing
