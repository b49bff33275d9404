// Debian's Chromium behind the relay and the fixture upstreams: pages over http and https load,
// wrong credentials do not, the SOCKS5 upstream gets host names, an adopted browser keeps
// loading, no secret shows anywhere, and WebRTC gathers no UDP candidate past the proxy.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <sstream>

#include "tests/browser/loopback_server.hpp"
#include "tests/browser/manager_fixture.hpp"
#include "tests/relay/proxy_fixture.hpp"
#include "tests/relay/relay_client.hpp"
#include "tests/relay/tls_site.hpp"

namespace pluvara::testing {
namespace {

using Clock = std::chrono::steady_clock;
using Kind = FixtureProxy::Kind;
using nlohmann::json;
using platform::cdp::Connection;
// Every leak check searches for this exact text. The same value is handed to the proxy fixture and
// to the avatar, so any copy the program makes of it would show up in those searches.
constexpr const char* kSecret = "pw-Chromium-7Qx";

// Gives the first Chromium binary found at the two paths. An empty result makes SetUp skip every
// test of the suite.
std::string chromiumBinary() {
  for (const char* p : {"/usr/lib/chromium/chromium", "/usr/bin/chromium"})
    if (std::filesystem::exists(p)) return p;
  return "";
}

// Page script. An offer from a peer connection with one data channel and no ICE servers starts
// candidate gathering. Each candidate line is kept until gathering completes or 5 s pass, then the
// lines are returned joined by newlines. The timeout keeps a stalled gathering from holding the
// awaited evaluation forever.
constexpr const char* kGatherCandidates = R"((async () => {
  const pc = new RTCPeerConnection({iceServers: []});
  pc.createDataChannel('probe');
  const found = [];
  pc.onicecandidate = (e) => { if (e.candidate && e.candidate.candidate) found.push(e.candidate.candidate); };
  await pc.setLocalDescription(await pc.createOffer());
  await new Promise((done) => {
    if (pc.iceGatheringState === 'complete') done();
    pc.onicegatheringstatechange = () => { if (pc.iceGatheringState === 'complete') done(); };
    setTimeout(done, 5000);
  });
  pc.close();
  return found.join('\n');
})())";

class RelayChromiumTest : public ManagerTest {
 protected:
  // The manager launches the wrapper, which runs Chromium with the test flags and passes on the
  // manager's own arguments through "$@". --ignore-certificate-errors lets the openssl-made
  // certificate of TlsSite load.
  void SetUp() override {
    // The skip comes before ManagerTest::SetUp, so a machine without Chromium creates nothing.
    if (chromiumBinary().empty()) GTEST_SKIP() << "Chromium is not installed (scripts/setup)";
    ManagerTest::SetUp();
    auto wrapper = dir / "chromium-wrapper";
    writeExecutable(wrapper,
                    "exec " + chromiumBinary() +
                        " --no-sandbox --headless=new --disable-gpu"
                        " --disable-background-networking --disable-component-update"
                        " --disable-sync --disable-quic --ignore-certificate-errors \"$@\"");
    // The setting has to be stored before makeManager, so the manager built next launches the
    // wrapper.
    ASSERT_TRUE(db->SetSetting("browser_path", wrapper.string()));
    mgr = makeManager(options());
    site.page("/page", "<html><head><title>plain ok</title></head><body>hi</body></html>");
  }
  void TearDown() override {
    // mgr is null when SetUp skipped. Otherwise every running avatar is stopped, so its browser
    // and relay do not outlive the test.
    if (!mgr) return;
    if (auto running = db->ListRunning()) {
      for (const auto& a : *running) (void)mgr->Stop(a);
    }
  }

  // Waits are much longer than fastOptions gives, since a real browser starts here. relayExe
  // points at the built relay program, which proxied avatars need.
  browser::ManagerOptions options() {
    auto o = fastOptions();
    o.startWait = std::chrono::seconds(30);
    o.stopWait = std::chrono::seconds(10);
    o.adoptedStopWait = std::chrono::seconds(10);
    o.devtoolsAnswer = std::chrono::seconds(10);
    o.probe.request = std::chrono::seconds(2);
    o.relayExe = PLUVARA_RELAY_PATH;
    return o;
  }

  // Stores the proxy settings and returns the stored record, so each Start uses what the database
  // holds. The user is always "alice", and every kind other than Socks5 becomes "http".
  models::Avatar proxied(const std::string& id, Kind kind, int port, const std::string& pass) {
    models::Avatar a = avatar(id);
    a.ProxyType = kind == Kind::Socks5 ? "socks5" : "http";
    a.ProxyHost = "127.0.0.1";
    a.ProxyPort = port;
    a.ProxyUser = "alice";
    a.ProxyPass = pass;
    EXPECT_TRUE(db->UpdateAvatar(a));
    return stored(id);
  }

  // Opens the address in a new tab of the browser behind the port and waits until the tab shows
  // the title; gives the last title seen.
  std::string load(int port, const std::string& url, const std::string& title,
                   std::chrono::milliseconds limit = std::chrono::seconds(15)) {
    // Failures come back as text starting with "<", which no page title here equals.
    // Target.getTargets is polled every 100 ms for the tab's title.
    auto c = Connection::open(browser::browserWSURL(port), std::chrono::seconds(10));
    if (!c) return "<no connection>";
    auto created = (*c)->call("Target.createTarget", {{"url", url}});
    if (!created) return "<no tab>";
    const std::string id = (*created)["targetId"];
    std::string seen;
    const auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
      if (auto targets = (*c)->call("Target.getTargets")) {
        for (const auto& t : (*targets)["targetInfos"])
          if (t.value("targetId", "") == id) seen = t.value("title", "");
      }
      // Only an exact title match ends the wait early. Otherwise the deadline does, and the last
      // title seen is returned, possibly an empty or error-page title.
      if (seen == title) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    (void)(*c)->call("Target.closeTarget", {{"targetId", id}});
    return seen;
  }

  // The value of an expression that gives a promise, in a new tab at the address.
  std::string evaluateAt(int port, const std::string& url, const std::string& expression) {
    auto c = Connection::open(browser::browserWSURL(port), std::chrono::seconds(10));
    if (!c) return "<no connection>";
    auto created = (*c)->call("Target.createTarget", {{"url", url}});
    if (!created) return "<no tab>";
    const std::string id = (*created)["targetId"];
    // With flatten, the session id routes Runtime.evaluate to this tab over the same connection.
    auto attached = (*c)->call("Target.attachToTarget", {{"targetId", id}, {"flatten", true}});
    if (!attached) return "<attach failed>";
    std::string session = (*attached)["sessionId"];
    // Only once the page has loaded does its context stay.
    const auto deadline = Clock::now() + std::chrono::seconds(15);
    while (Clock::now() < deadline) {
      auto state = (*c)->call(
          "Runtime.evaluate",
          {{"expression", "document.readyState + ' ' + location.href"}, {"returnByValue", true}},
          session);
      // Success needs the exact text "complete " followed by the url. When location.href never
      // matches the url exactly, the wait runs its full 15 s and the expression is evaluated
      // anyway.
      if (state && (*state)["result"].value("value", "") == "complete " + url) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // awaitPromise makes the async expression's resolved value the result. returnByValue brings it
    // back as a plain string.
    auto r = (*c)->call(
        "Runtime.evaluate",
        {{"expression", expression}, {"awaitPromise", true}, {"returnByValue", true}}, session);
    (void)(*c)->call("Target.closeTarget", {{"targetId", id}});
    // Error texts start with "<", which the tests detect with starts_with.
    if (!r) return "<evaluate failed: " + r.error().message + ">";
    return (*r)["result"].value("value", "<no value>");
  }

  // Any host name can be used with the site's port, because the fixture proxy connects to that
  // port on loopback whatever host it is given.
  std::string siteAt(const std::string& host) {
    return "http://" + host + ":" + std::to_string(site.port()) + "/page";
  }

  LoopbackServer site;
};

class RelayChromiumUpstreamTest : public RelayChromiumTest,
                                  public ::testing::WithParamInterface<Kind> {};

TEST_P(RelayChromiumUpstreamTest, PagesLoadOverHttpAndHttpsAndWrongCredentialsLoadNothing) {
  TlsSite secure(dir.path(), "<html><head><title>secure ok</title></head></html>");
  ASSERT_TRUE(secure.ready()) << "openssl could not make a certificate";
  FixtureProxy proxy(GetParam(), "alice", kSecret);

  models::Avatar a = proxied("through", GetParam(), proxy.port(), kSecret);
  ASSERT_TRUE(mgr->Start(a, {}));
  // The stored record's DebugPort is where this browser answers DevTools.
  const int port = static_cast<int>(stored(a.ID).DebugPort);
  EXPECT_EQ(load(port, siteAt("site.test"), "plain ok"), "plain ok");
  const std::string secureAt = "secure.test:" + std::to_string(secure.port());
  EXPECT_EQ(load(port, "https://" + secureAt + "/", "secure ok"), "secure ok");

  // The names reached the upstream as the browser wrote them: nothing was resolved here.
  auto served = proxy.served();
  const std::string plain = "site.test:" + std::to_string(site.port());
  const bool socks = GetParam() == Kind::Socks5;
  // Through the HTTP proxy, plain http arrives as a GET and https as a CONNECT; through SOCKS5
  // both arrive as domain requests. With the site on port 8080, the first check looks for "get
  // site.test:8080" or "domain site.test:8080".
  EXPECT_NE(std::find(served.begin(), served.end(), (socks ? "domain " : "get ") + plain),
            served.end())
      << json(served).dump();
  EXPECT_NE(std::find(served.begin(), served.end(), (socks ? "domain " : "connect ") + secureAt),
            served.end())
      << json(served).dump();
  EXPECT_EQ(proxy.refused(), 0);
  ASSERT_TRUE(mgr->Stop(stored(a.ID)));
  // Counted after the first browser stopped, so anything the wrong-credentials run gets served
  // would raise it.
  const std::size_t servedBefore = proxy.served().size();

  // Same user as before, but a password the proxy refuses.
  models::Avatar wrong = proxied("wrong", GetParam(), proxy.port(), "not-the-password");
  ASSERT_TRUE(mgr->Start(wrong, {}));
  const int wrongPort = static_cast<int>(stored(wrong.ID).DebugPort);
  // A short 4 s limit, since this load is expected never to reach the title.
  EXPECT_NE(load(wrongPort, siteAt("site.test") + "?wrong", "plain ok", std::chrono::seconds(4)),
            "plain ok");
  EXPECT_NE(
      load(wrongPort, "https://" + secureAt + "/?wrong", "secure ok", std::chrono::seconds(4)),
      "secure ok");
  EXPECT_GT(proxy.refused(), 0);
  // Refused connections must not show up as served destinations.
  EXPECT_EQ(proxy.served().size(), servedBefore);
}

// Turns each parameter into a readable test-name suffix.
INSTANTIATE_TEST_SUITE_P(Upstreams, RelayChromiumUpstreamTest,
                         ::testing::Values(Kind::Http, Kind::Socks5), [](const auto& info) {
                           return info.param == Kind::Http ? std::string("Http")
                                                           : std::string("Socks5");
                         });

// Every /proc/<pid>/<file> that holds the text.
std::vector<std::string> procFilesHolding(const std::string& text) {
  std::vector<std::string> out;
  std::error_code ec;
  // The error_code overload keeps an unreadable /proc from throwing. Only all-digit names are
  // process directories.
  for (const auto& e : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = e.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    for (const char* file : {"cmdline", "environ"}) {
      if (readText(e.path() / file).find(text) != std::string::npos)
        out.push_back(e.path().string() + "/" + file);
    }
  }
  return out;
}

// Walks the tree skipping directories it may not open and stops at the first iteration error
// rather than throwing. It returns the path of each regular file whose content holds the text.
std::vector<std::string> filesHolding(const std::filesystem::path& root, const std::string& text) {
  std::vector<std::string> out;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(
           root, std::filesystem::directory_options::skip_permission_denied, ec);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) break;
    if (!it->is_regular_file(ec)) continue;
    if (readText(it->path()).find(text) != std::string::npos) out.push_back(it->path().string());
  }
  return out;
}

// The relay process listening on the port that the browser using the profile was sent to; 0 when
// there is none.
int relayServing(const std::string& profile) {
  // The browser's command line carries this flag, followed by the relay's port in decimal digits,
  // which atoi reads up to the first non-digit.
  const std::string flag = "--proxy-server=http://127.0.0.1:";
  int port = 0;
  for (const auto& e : std::filesystem::directory_iterator("/proc")) {
    std::string cmd = readText(e.path() / "cmdline");
    std::replace(cmd.begin(), cmd.end(), '\0', ' ');
    const auto at = cmd.find(flag);
    // Matching the profile as well picks this test's browser out of others that may be running.
    if (at != std::string::npos && cmd.find("--user-data-dir=" + profile) != std::string::npos) {
      port = std::atoi(cmd.c_str() + at + flag.size());
      break;
    }
  }
  if (port == 0) return 0;
  // /proc/net/tcp names the listening socket's inode; the relay holds it among its descriptors.
  char local[32];
  std::snprintf(local, sizeof local, "0100007F:%04X", port);
  std::istringstream table(readText("/proc/net/tcp"));
  std::string line, inode;
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::vector<std::string> f{std::istream_iterator<std::string>(fields), {}};
    // Columns: f[1] is the local address, f[3] the state ("0A" is listening) and f[9] the inode.
    // If several lines match, the last one wins.
    if (f.size() > 9 && f[1] == local && f[3] == "0A") inode = f[9];
  }
  if (inode.empty()) return 0;
  const std::string socket = "socket:[" + inode + "]";
  for (const auto& e : std::filesystem::directory_iterator("/proc")) {
    // A relay process is recognised by its first argument being exactly the relay path, which the
    // NUL terminator enforces.
    if (!readText(e.path() / "cmdline").starts_with(std::string(PLUVARA_RELAY_PATH) + '\0'))
      continue;
    std::error_code ec;
    // A socket descriptor's link reads "socket:[inode]". fd directories that cannot be read are
    // skipped through ec.
    for (const auto& fd : std::filesystem::directory_iterator(e.path() / "fd", ec))
      if (std::filesystem::read_symlink(fd.path(), ec).string() == socket)
        return std::stoi(e.path().filename().string());
  }
  return 0;
}

TEST_F(RelayChromiumTest, AdoptedBrowserKeepsLoadingAndTheSecretIsNowhereToBeRead) {
  FixtureProxy proxy(Kind::Socks5, "alice", kSecret);
  models::Avatar a = proxied("adopted", Kind::Socks5, proxy.port(), kSecret);
  ASSERT_TRUE(mgr->Start(a, {}));
  const int port = static_cast<int>(stored(a.ID).DebugPort);
  ASSERT_EQ(load(port, siteAt("site.test"), "plain ok"), "plain ok");

  // This run of the program ends; its browser and the relay stay, as they are meant to.
  mgr.reset();
  mgr = makeManager(options());
  EXPECT_EQ(mgr->Recover().alive, std::vector<std::string>{a.ID});
  // A host name not used before shows this load really went through the proxy after adoption.
  EXPECT_EQ(load(port, siteAt("again.test") + "?after", "plain ok"), "plain ok");
  auto served = proxy.served();
  EXPECT_NE(
      std::find(served.begin(), served.end(), "domain again.test:" + std::to_string(site.port())),
      served.end());

  // The secret may sit in no process's arguments or environment, and in no file under the data
  // directory.
  EXPECT_EQ(procFilesHolding(kSecret), std::vector<std::string>{});
  EXPECT_EQ(filesHolding(dataDir(), kSecret), std::vector<std::string>{});

  // The relay goes with its browser. Other tests may run relays of their own meanwhile, so
  // this one is found by the port its browser was given.
  const int relayPid = relayServing(stored(a.ID).UserDataDir);
  ASSERT_GT(relayPid, 0);
  ASSERT_TRUE(mgr->Stop(stored(a.ID)));
  const auto stopped = Clock::now();
  // Polls every 20 ms for up to 5 s. The process must be gone, and gone within 2 s of Stop.
  while (std::filesystem::exists("/proc/" + std::to_string(relayPid)) &&
         Clock::now() - stopped < std::chrono::seconds(5))
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(std::filesystem::exists("/proc/" + std::to_string(relayPid)));
  EXPECT_LT(Clock::now() - stopped, std::chrono::seconds(2));
}

TEST_F(RelayChromiumTest, WebRtcGathersNoUdpCandidateBehindAProxy) {
  // Counts " udp " case-insensitively. A candidate line such as "candidate:… 1 UDP …" names its
  // transport between spaces, so it counts once.
  auto udp = [](const std::string& candidates) {
    std::size_t n = 0;
    std::string lower = candidates;
    std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
    for (std::size_t at = lower.find(" udp "); at != std::string::npos;
         at = lower.find(" udp ", at + 1))
      ++n;
    return n;
  };
  // Without a proxy nothing changes: the machine's own interfaces show up.
  models::Avatar direct = avatar("direct");
  // An empty proxy type starts the browser without any proxy.
  direct.ProxyType = "";
  ASSERT_TRUE(db->UpdateAvatar(direct));
  ASSERT_TRUE(mgr->Start(stored(direct.ID), {}));
  std::string plain = evaluateAt(static_cast<int>(stored(direct.ID).DebugPort), site.url("/page"),
                                 kGatherCandidates);
  ASSERT_FALSE(plain.starts_with("<")) << plain;
  // If a direct browser gathers no UDP candidate, finding none behind the proxy would prove
  // nothing, so the test skips.
  if (udp(plain) == 0)
    GTEST_SKIP() << "this machine offers WebRTC no interface to gather from: " << plain;

  FixtureProxy proxy(Kind::Http, "alice", kSecret);
  models::Avatar relayed = proxied("relayed", Kind::Http, proxy.port(), kSecret);
  ASSERT_TRUE(mgr->Start(relayed, {}));
  std::string behind = evaluateAt(static_cast<int>(stored(relayed.ID).DebugPort),
                                  siteAt("site.test"), kGatherCandidates);
  EXPECT_FALSE(behind.starts_with("<")) << behind;
  EXPECT_EQ(udp(behind), 0u) << behind;

  // A proxy without a user name gets the same limit.
  models::Avatar open = avatar("open");
  open.ProxyType = "http";
  open.ProxyHost = "127.0.0.1";
  // A proxy fixture built without credentials.
  FixtureProxy openProxy(Kind::Http);
  open.ProxyPort = openProxy.port();
  ASSERT_TRUE(db->UpdateAvatar(open));
  ASSERT_TRUE(mgr->Start(stored(open.ID), {}));
  std::string openBehind = evaluateAt(static_cast<int>(stored(open.ID).DebugPort),
                                      siteAt("site.test"), kGatherCandidates);
  EXPECT_FALSE(openBehind.starts_with("<")) << openBehind;
  EXPECT_EQ(udp(openBehind), 0u) << openBehind;
}

}  // namespace
}  // namespace pluvara::testing
