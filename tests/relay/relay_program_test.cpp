// pluvara-relay as its own process: started by the browser manager before the browser, handed
// the credentials over its input channel only, and gone once its browser is.

#include <gtest/gtest.h>

#include "internal/browser/relay_launch.hpp"
#include "tests/browser/loopback_server.hpp"
#include "tests/browser/manager_fixture.hpp"
#include "tests/relay/proxy_fixture.hpp"
#include "tests/relay/relay_client.hpp"

namespace pluvara::testing {
namespace {

using Clock = std::chrono::steady_clock;
// The secret that must never appear in the relay's command line or environment.
constexpr const char* kSecret = "pw-9f3k2-Sekret";

bool processFileHolds(int pid, const char* file, const std::string& text) {
  std::string content = readText("/proc/" + std::to_string(pid) + "/" + file);
  return content.find(text) != std::string::npos;
}

// How long until nothing listens on the port any more; nothing when it still does after 5 s.
std::optional<Clock::duration> untilClosed(int port) {
  // Each probe is a connect with a 1 ms read limit, and a refused connect means nothing listens
  // any more. Probes run 20 ms apart.
  const auto start = Clock::now();
  while (Clock::now() - start < std::chrono::seconds(5)) {
    if (exchange(port, "", std::chrono::milliseconds(1)).refused) return Clock::now() - start;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return std::nullopt;
}

// An absolute-form GET, the way a client asks an HTTP proxy for a page. Returns every byte
// received within 5 s.
std::string getThrough(int relayPort, const std::string& authority) {
  return exchange(relayPort,
                  "GET http://" + authority + "/hello HTTP/1.1\r\nHost: " + authority + "\r\n\r\n",
                  std::chrono::seconds(5))
      .got;
}

TEST(RelayProgram, LivesExactlyAsLongAsItsBrowserAndKeepsTheSecretOffItsCommandLine) {
  LoopbackServer site;
  site.page("/hello", "hello through the relay", "text/plain");
  FixtureProxy proxy(FixtureProxy::Kind::Http, "alice", kSecret);
  auto launched = browser::RelayLaunch::start(PLUVARA_RELAY_PATH,
                                              {"http", "127.0.0.1", proxy.port(), "alice", kSecret},
                                              std::chrono::seconds(5));
  ASSERT_TRUE(launched) << launched.error().message;
  const int relayPid = launched->pid();
  // The credentials reach the relay through its input channel, so neither argv nor the environment
  // may hold the secret.
  EXPECT_FALSE(processFileHolds(relayPid, "cmdline", kSecret));
  EXPECT_FALSE(processFileHolds(relayPid, "environ", kSecret));

  platform::ProcessSpec browserSpec;
  browserSpec.exe = "/bin/sleep";
  browserSpec.args = {"60"};
  auto browser = platform::Process::start(browserSpec);
  ASSERT_TRUE(browser) << browser.error().message;
  // bind ties the relay's life to the /bin/sleep process, so killing that process must close the
  // relay's port.
  ASSERT_TRUE(launched->bind((*browser)->pid()));

  const std::string authority = "site.test:" + std::to_string(site.port());
  EXPECT_NE(getThrough(launched->port(), authority).find("hello through the relay"),
            std::string::npos);
  // Exactly one destination was served, and it arrived as a GET carrying the unresolved name.
  EXPECT_EQ(proxy.served(), std::vector<std::string>{"get " + authority});

  (*browser)->kill();
  auto closed = untilClosed(launched->port());
  ASSERT_TRUE(closed) << "the relay still listens 5 s after its browser ended";
  EXPECT_LT(*closed, std::chrono::seconds(2));
}

// The first two cases send a readable upstream, so the relay listens and prints its port before
// the channel closes; it must then exit with 0. The last two send nothing usable, and the relay
// must exit with 2 without printing a port.
TEST(RelayProgram, EndsAtOnceWhenItsStartIsCalledOffOrItsInputMakesNoSense) {
  struct Case {
    const char* name;
    std::string input;  // then the channel closes
    int exitCode;
  } cases[] = {
      {"start called off after it listened",
       relay::encodeUpstream({"socks5", "127.0.0.1", 1080, "u", "p"}) + "\n", 0},
      {"process id that is no number", relay::encodeUpstream({"http", "h", 1, "u", "p"}) + "\nx\n",
       0},
      {"upstream it cannot read", "{\"type\":\"http\"}\n", 2},
      {"nothing at all", "", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    platform::ProcessSpec spec;
    spec.exe = PLUVARA_RELAY_PATH;
    spec.channel = true;
    auto relay = platform::Process::start(spec);
    ASSERT_TRUE(relay);
    ASSERT_TRUE((*relay)->send(c.input));
    // The port line is read only in the cases where the relay is expected to listen.
    if (c.exitCode == 0) {
      auto port = (*relay)->receiveLine(std::chrono::seconds(5));
      ASSERT_TRUE(port) << port.error().message;
      EXPECT_GT(std::stoi(*port), 0);
    }
    (*relay)->closeChannel();
    // Each case must end within 2 s of the channel closing.
    ASSERT_TRUE((*relay)->done().waitFor(std::chrono::seconds(2)));
    EXPECT_EQ((*relay)->exitCode(), c.exitCode);
  }
}

class RelayManagerTest : public ManagerTest {
 protected:
  void SetUp() override {
    ManagerTest::SetUp();
    auto options = fastOptions();
    options.relayExe = PLUVARA_RELAY_PATH;
    mgr = makeManager(options);
    site.page("/hello", "hello through the relay", "text/plain");
  }
  LoopbackServer site;
  FixtureProxy proxy{FixtureProxy::Kind::Socks5, "alice", kSecret};
};

TEST_F(RelayManagerTest, BrowserGetsTheRelayInsteadOfTheProxyAndNeverTheCredentials) {
  models::Avatar a = avatar("relayed");
  a.ProxyType = "socks5";
  a.ProxyHost = "127.0.0.1";
  a.ProxyPort = proxy.port();
  a.ProxyUser = "alice";
  a.ProxyPass = kSecret;
  ASSERT_TRUE(db->UpdateAvatar(a));
  auto started = mgr->Start(stored(a.ID), {});
  ASSERT_TRUE(started) << started.error().message;

  // The recorded launch holds the arguments the browser was given.
  auto rec = record();
  int relayPort = 0;
  for (const auto& arg : rec["args"]) {
    std::string s = arg;
    if (s.starts_with("--proxy-server=http://127.0.0.1:")) relayPort = std::stoi(s.substr(32));
  }
  ASSERT_GT(relayPort, 0) << rec.dump();
  // The browser is pointed at the relay, never at the upstream itself.
  EXPECT_NE(relayPort, proxy.port());
  EXPECT_NE(rec["args"].dump().find("--webrtc-ip-handling-policy=disable_non_proxied_udp"),
            std::string::npos);
  // Neither the password nor the user name may appear anywhere in what the browser received.
  EXPECT_EQ(rec.dump().find(kSecret), std::string::npos);
  EXPECT_EQ(rec.dump().find("alice"), std::string::npos);

  const std::string authority = "site.test:" + std::to_string(site.port());
  EXPECT_NE(getThrough(relayPort, authority).find("hello through the relay"), std::string::npos);
  // The relay handed the SOCKS5 upstream the host name, not an address.
  EXPECT_EQ(proxy.served(), std::vector<std::string>{"domain " + authority});

  ASSERT_TRUE(mgr->Stop(stored(a.ID)));
  auto closed = untilClosed(relayPort);
  ASSERT_TRUE(closed);
  EXPECT_LT(*closed, std::chrono::seconds(2));
}

TEST_F(RelayManagerTest, ProxySettingsThatCannotWorkStopTheStartInWords) {
  struct Case {
    const char* name;
    std::string host;
    std::int64_t port;
    std::string error;
  } cases[] = {
      {"port out of range", "127.0.0.1", 70000, "代理端口无效: 70000，应在 1 到 65535 之间"},
      {"negative port", "127.0.0.1", -8080, "代理端口无效: -8080，应在 1 到 65535 之间"},
  };
  // Gives each case a distinct avatar id.
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    models::Avatar a = avatar("bad-" + std::to_string(++n));
    a.ProxyHost = c.host;
    a.ProxyPort = c.port;
    a.ProxyUser = "alice";
    ASSERT_TRUE(db->UpdateAvatar(a));
    // With the record cleared first, its absence afterwards shows that no launch was recorded for
    // the refused start.
    forgetRecord();
    auto started = mgr->Start(stored(a.ID), {});
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().message, c.error);
    EXPECT_FALSE(mgr->hasEntry(a.ID));
    EXPECT_FALSE(std::filesystem::exists(recordPath()));
  }
  // A stored password that cannot be opened is not sent as an empty one.
  {
    models::Avatar a = avatar("unreadable");
    a.ProxyHost = "127.0.0.1";
    a.ProxyPort = proxy.port();
    a.ProxyUser = "alice";
    ASSERT_TRUE(db->UpdateAvatar(a));
    forgetRecord();
    models::Avatar given = stored(a.ID);
    // Set only on the copy passed to Start; the stored record is unchanged.
    given.ProxyPassUnreadable = true;
    auto started = mgr->Start(given, {});
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().message, "已保存的代理密码无法解密，请在编辑中重新输入");
    EXPECT_FALSE(mgr->hasEntry(a.ID));
    EXPECT_FALSE(std::filesystem::exists(recordPath()));
  }
  // A relay program that is not there is said so; nothing starts.
  auto options = fastOptions();
  // A manager whose relay path does not exist.
  options.relayExe = dir / "no-such-relay";
  mgr = makeManager(options);
  models::Avatar a = avatar("no-relay");
  a.ProxyHost = "127.0.0.1";
  a.ProxyPort = proxy.port();
  a.ProxyUser = "alice";
  ASSERT_TRUE(db->UpdateAvatar(a));
  auto started = mgr->Start(stored(a.ID), {});
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().message, "找不到代理中转程序 " + (dir / "no-such-relay").string());
}

}  // namespace
}  // namespace pluvara::testing
