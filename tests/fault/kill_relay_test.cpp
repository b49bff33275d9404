// The app killed with SIGKILL while a browser behind an authenticated proxy runs: the relay the
// app started for it stays, so the browser keeps its proxy; the next run adopts the browser, and
// the relay ends with it. The relay is found where the program finds it, beside the executable.

#include <nlohmann/json.hpp>

#include "tests/fault/fault_fixture.hpp"
#include "tests/relay/proxy_fixture.hpp"
#include "tests/relay/relay_client.hpp"

namespace pluvara::testing {
namespace {

TEST_F(FaultTest, RelayOutlivesAKilledAppAndEndsWithTheAdoptedBrowser) {
  EchoServer site;
  FixtureProxy proxy(FixtureProxy::Kind::Socks5, "alice", "pw-after-kill");
  std::string id;
  {
    auto app = openApp();
    ASSERT_TRUE(app);
    ASSERT_TRUE(app->SetBrowserPath(FAKE_BROWSER_PATH));
    auto a = app->CreateAvatar(models::Avatar{.Name = "Shop",
                                              .ProxyType = "socks5",
                                              .ProxyHost = "127.0.0.1",
                                              .ProxyPort = proxy.port(),
                                              .ProxyUser = "alice",
                                              .ProxyPass = "pw-after-kill"});
    ASSERT_TRUE(a) << a.error().message;
    id = a->ID;
    app->shutdown();
  }

  int relayPort = 0;
  {
    ChildApp child(dir / "child.out", {"start", id, "hold"});
    ASSERT_TRUE(child.waitFor("ok")) << child.output();
    auto rec = nlohmann::json::parse(readText(recordPath()), nullptr, false);
    ASSERT_TRUE(rec.is_object());
    for (const auto& arg : rec["args"]) {
      std::string s = arg;
      if (s.starts_with("--proxy-server=http://127.0.0.1:")) relayPort = std::stoi(s.substr(32));
    }
    ASSERT_GT(relayPort, 0) << rec.dump();
    child.killNow();
  }

  // A tunnel through the relay and the proxy to an echo: what goes in comes back.
  const std::string authority = "shop.test:" + std::to_string(site.port());
  const std::string tunnel = "CONNECT " + authority + " HTTP/1.1\r\n\r\nhello after the kill";
  EXPECT_EQ(exchange(relayPort, tunnel, 5s, true).got,
            "HTTP/1.1 200 Connection established\r\n\r\nhello after the kill");

  auto app = openApp();
  ASSERT_TRUE(app);
  auto list = app->ListAvatars();
  ASSERT_TRUE(list && list->size() == 1);
  EXPECT_EQ(list->front().Status, "running");
  EXPECT_EQ(exchange(relayPort, tunnel, 5s, true).got,
            "HTTP/1.1 200 Connection established\r\n\r\nhello after the kill");
  EXPECT_EQ(proxy.served(), std::vector<std::string>(2, "domain " + authority));

  ASSERT_TRUE(app->StopAvatar(id));
  const auto stopped = std::chrono::steady_clock::now();
  while (!exchange(relayPort, "", 1ms).refused && std::chrono::steady_clock::now() - stopped < 5s)
    std::this_thread::sleep_for(20ms);
  EXPECT_TRUE(exchange(relayPort, "", 1ms).refused) << "the relay outlived its browser";
  EXPECT_LT(std::chrono::steady_clock::now() - stopped, 2s);
}

}  // namespace
}  // namespace pluvara::testing
