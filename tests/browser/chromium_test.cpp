// The DevTools side of the manager against Debian's Chromium: the title lock, closing, recovery.
// Chromium runs headless through a wrapper that adds what running as root in a container needs;
// the product never adds these switches itself.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <iostream>

#include "internal/browser/title_lock.hpp"
#include "internal/platform/http.hpp"
#include "tests/browser/loopback_server.hpp"
#include "tests/browser/manager_fixture.hpp"

namespace pluvara::testing {
namespace {

using Clock = std::chrono::steady_clock;
using nlohmann::json;
using platform::cdp::Connection;

// The Chromium binary itself: Debian's /usr/bin/chromium launcher consumes a "--" terminator.
std::string chromiumBinary() {
  for (const char* p : {"/usr/lib/chromium/chromium", "/usr/bin/chromium"})
    if (std::filesystem::exists(p)) return p;
  return "";
}

// The browser process of a profile: its command line names the profile and no helper type.
int browserPid(const std::string& profile) {
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = e.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string cmdline = readText(e.path() / "cmdline");
    std::replace(cmdline.begin(), cmdline.end(), '\0', ' ');
    if (cmdline.find("--user-data-dir=" + profile + " ") != std::string::npos &&
        cmdline.find("--type=") == std::string::npos)
      return std::stoi(name);
  }
  return 0;
}

// A page whose own script keeps assigning the title.
constexpr const char* kBusyPage =
    "<!doctype html><html><head><title>Original</title></head><body>"
    "<script>setInterval(function(){ document.title = 'page script ' + Date.now(); }, 50);"
    "</script></body></html>";

class ChromiumTest : public ManagerTest {
 protected:
  void SetUp() override {
    if (chromiumBinary().empty()) GTEST_SKIP() << "Chromium is not installed (scripts/setup)";
    ManagerTest::SetUp();
    auto wrapper = dir / "chromium-wrapper";
    writeExecutable(wrapper, "exec " + chromiumBinary() +
                                 " --no-sandbox --headless=new --disable-gpu"
                                 " --disable-background-networking --disable-component-update"
                                 " --disable-sync --disable-quic \"$@\"");
    ASSERT_TRUE(db->SetSetting("browser_path", wrapper.string()));
    auto options = fastOptions();
    options.startWait = std::chrono::seconds(30);
    options.stopWait = std::chrono::seconds(10);
    options.adoptedStopWait = std::chrono::seconds(10);
    options.devtoolsAnswer = std::chrono::seconds(10);
    options.probe.request = std::chrono::seconds(2);
    mgr = makeManager(options);
    server.page("/first", kBusyPage);
    server.page("/second", kBusyPage);
  }

  // A connection of the test's own to the browser behind the port.
  std::shared_ptr<Connection> inspect(int port) {
    auto url = browser::browserWSURL(port);
    auto c = Connection::open(url, std::chrono::seconds(10));
    EXPECT_TRUE(c) << url;
    return c ? *c : nullptr;
  }

  // The pages whose address ends with the suffix: target ID and the title the browser shows.
  std::vector<std::pair<std::string, std::string>> pages(Connection& c, const std::string& suffix) {
    std::vector<std::pair<std::string, std::string>> out;
    auto targets = c.call("Target.getTargets");
    if (!targets) return out;
    for (const auto& t : (*targets)["targetInfos"]) {
      if (t.value("type", "") == "page" && t.value("url", "").ends_with(suffix))
        out.emplace_back(t.value("targetId", ""), t.value("title", ""));
    }
    return out;
  }

  // document.title as the page's own scripts read it.
  std::string documentTitle(Connection& c, const std::string& targetId,
                            const std::string& assignFirst = "") {
    auto attached = c.call("Target.attachToTarget", {{"targetId", targetId}, {"flatten", true}});
    if (!attached) return "<attach failed>";
    std::string session = (*attached)["sessionId"];
    std::string expr = assignFirst.empty()
                           ? "document.title"
                           : "document.title = " + json(assignFirst).dump() + "; document.title";
    auto r = c.call("Runtime.evaluate", {{"expression", expr}, {"returnByValue", true}}, session);
    (void)c.call("Target.detachFromTarget", {{"sessionId", session}});
    if (!r) return "<evaluate failed>";
    return (*r)["result"].value("value", "<no value>");
  }

  // The title the browser shows for the page at the suffix (tab strip and window name), as the
  // endpoint's /json/list reports it.
  std::string visibleTitle(int port, const std::string& suffix) {
    auto r = platform::loopbackGet("http://127.0.0.1:" + std::to_string(port) + "/json/list",
                                   std::chrono::seconds(5));
    if (!r) return "<no answer>";
    auto list = json::parse(r->body, nullptr, false);
    if (!list.is_array()) return "<not a list>";
    for (const auto& t : list) {
      if (t.value("type", "") == "page" && t.value("url", "").ends_with(suffix))
        return t.value("title", "");
    }
    return "<no such page>";
  }

  // Polls the visible title until it reads the title, for at most the limit; gives the last one.
  std::string awaitVisibleTitle(int port, const std::string& suffix, const std::string& title,
                                std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    auto deadline = Clock::now() + limit;
    std::string seen = visibleTitle(port, suffix);
    while (seen != title && Clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      seen = visibleTitle(port, suffix);
    }
    return seen;
  }

  // A page-level expression's value, in a session of its own.
  json evaluate(Connection& c, const std::string& targetId, const std::string& expression) {
    auto attached = c.call("Target.attachToTarget", {{"targetId", targetId}, {"flatten", true}});
    if (!attached) return "<attach failed>";
    std::string session = (*attached)["sessionId"];
    auto r =
        c.call("Runtime.evaluate", {{"expression", expression}, {"returnByValue", true}}, session);
    (void)c.call("Target.detachFromTarget", {{"sessionId", session}});
    if (!r) return "<evaluate failed>";
    return (*r)["result"].value("value", json("<no value>"));
  }

  // Waits until document.title of the page at the suffix reads the locked title, then checks
  // that it stays so against the page's own assignments and one more of ours, and that the
  // browser shows it too.
  bool holdsTitle(Connection& c, const std::string& suffix, const std::string& title) {
    auto deadline = Clock::now() + std::chrono::seconds(15);
    std::string seen = "<no such page>";
    while (Clock::now() < deadline) {
      auto found = pages(c, suffix);
      if (!found.empty()) seen = documentTitle(c, found[0].first);
      if (seen == title) {
        std::this_thread::sleep_for(std::chrono::milliseconds(400));  // several page assignments
        auto again = pages(c, suffix);
        // The browser takes the title over from the page a moment later, later still on a busy
        // machine; what counts is that it comes to show the locked one.
        for (auto until = Clock::now() + std::chrono::seconds(5);
             !again.empty() && again[0].second != title && Clock::now() < until;) {
          std::this_thread::sleep_for(std::chrono::milliseconds(100));
          again = pages(c, suffix);
        }
        if (again.empty()) return false;
        EXPECT_EQ(again[0].second, title) << "the title the browser shows";
        return documentTitle(c, again[0].first) == title &&
               documentTitle(c, again[0].first, "changed by the page") == title;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ADD_FAILURE() << "page " << suffix << " never read " << title << ", last: " << seen;
    return false;
  }

  LoopbackServer server;
};

TEST_F(ChromiumTest, TitleLockHoldsOnEveryPageAndBrowserCloseEndsTheBrowser) {
  const std::string title = "🦊 Shop \"A\" \\ 店";
  models::Avatar a = avatar("lock");
  a.Name = "  Shop \"A\" \\ 店 ";
  a.Emoji = "🦊";
  a.ShowTitle = true;
  a.StartupURLs = {server.url("/first")};
  ASSERT_TRUE(db->UpdateAvatar(a));
  auto started = mgr->Start(a, {});
  ASSERT_TRUE(started) << started.error().message;
  const int port = static_cast<int>(stored(a.ID).DebugPort);
  ASSERT_GT(port, 0);

  auto c = inspect(port);
  ASSERT_TRUE(c);
  EXPECT_TRUE(holdsTitle(*c, "/first", title));

  // A tab opened later gets the lock from the event task.
  auto created = c->call("Target.createTarget", {{"url", server.url("/second")}});
  ASSERT_TRUE(created) << created.error().message;
  EXPECT_TRUE(holdsTitle(*c, "/second", title));

  // And a navigation within a locked page keeps it: the script runs in every new document.
  auto first = pages(*c, "/first");
  ASSERT_FALSE(first.empty());
  auto attached =
      c->call("Target.attachToTarget", {{"targetId", first[0].first}, {"flatten", true}});
  ASSERT_TRUE(attached);
  ASSERT_TRUE(c->call("Page.navigate", {{"url", server.url("/second?again")}},
                      (*attached)["sessionId"].get<std::string>()));
  EXPECT_TRUE(holdsTitle(*c, "/second?again", title));

  // Stop sends Browser.close over the lock's connection; the browser exits by itself.
  auto start = Clock::now();
  ASSERT_TRUE(mgr->Stop(stored(a.ID)));
  EXPECT_LT(Clock::now() - start, mgr->options().stopWait) << "the browser had to be killed";
  while (c->nextEvent()) {
  }
  EXPECT_TRUE(c->closed());
  EXPECT_FALSE(browser::isCDPAlive(port));
  EXPECT_EQ(stored(a.ID).Status, "stopped");
}

TEST_F(ChromiumTest, RecoverAdoptsLiveBrowserAndLaterStopClosesIt) {
  models::Avatar live = avatar("live");
  live.StartupURLs = {server.url("/first")};
  ASSERT_TRUE(db->UpdateAvatar(live));
  auto started = mgr->Start(live, {});
  ASSERT_TRUE(started) << started.error().message;
  const int port = static_cast<int>(stored(live.ID).DebugPort);
  models::Avatar dead = avatar("dead");
  ASSERT_TRUE(db->SetAvatarStatus(dead.ID, "running", unusedPort()));

  auto nextRun = makeManager(mgr->options());
  auto found = nextRun->Recover();
  ASSERT_TRUE(found.status);
  EXPECT_EQ(found.alive, std::vector<std::string>{live.ID});
  EXPECT_EQ(stored(live.ID).Status, "running");
  EXPECT_EQ(stored(live.ID).DebugPort, port);
  EXPECT_EQ(stored(dead.ID).Status, "stopped");
  EXPECT_EQ(stored(dead.ID).DebugPort, 0);

  ASSERT_TRUE(nextRun->Stop(stored(live.ID)));
  EXPECT_FALSE(browser::isCDPAlive(port));
  EXPECT_EQ(stored(live.ID).Status, "stopped");
  // The run that started it sees its process gone and has nothing left to force.
  auto start = Clock::now();
  ASSERT_TRUE(mgr->Stop(live));
  EXPECT_LT(Clock::now() - start, mgr->options().stopWait);
  EXPECT_FALSE(mgr->hasEntry(live.ID));
}

TEST_F(ChromiumTest, RecoveredBrowserGetsItsTitleLockBack) {
  const std::string title = "🦊 Shop";
  models::Avatar a = avatar("relock");
  a.Name = "Shop";
  a.Emoji = "🦊";
  a.StartupURLs = {server.url("/first")};
  ASSERT_TRUE(db->UpdateAvatar(a));
  // A browser holding no lock, as every browser is once the run that locked it has ended
  // (the browser drops the lock with that run's connection).
  ASSERT_TRUE(mgr->Start(a, {}));
  const int port = static_cast<int>(stored(a.ID).DebugPort);
  a = stored(a.ID);
  a.ShowTitle = true;
  ASSERT_TRUE(db->UpdateAvatar(a));

  auto nextRun = makeManager(mgr->options());
  ASSERT_TRUE(nextRun);
  EXPECT_EQ(nextRun->Recover().alive, std::vector<std::string>{a.ID});
  auto c = inspect(port);
  ASSERT_TRUE(c);
  ASSERT_TRUE(c->call("Target.createTarget", {{"url", server.url("/second")}}));
  EXPECT_TRUE(holdsTitle(*c, "/second", title));
  ASSERT_TRUE(nextRun->Stop(stored(a.ID)));
  EXPECT_FALSE(browser::isCDPAlive(port));
}

TEST_F(ChromiumTest, BrowserThatEndsByItselfIsRecordedStoppedAtOnce) {
  for (bool killed : {false, true}) {
    SCOPED_TRACE(killed ? "killed" : "closed over a DevTools connection of the test's own");
    models::Avatar a = avatar(killed ? "killed" : "closed");
    a.ShowTitle = true;  // its connection must not keep the entry alive
    a.StartupURLs = {server.url("/first")};
    ASSERT_TRUE(db->UpdateAvatar(a));
    auto started = mgr->Start(a, {});
    ASSERT_TRUE(started) << started.error().message;
    const int port = static_cast<int>(stored(a.ID).DebugPort);
    if (killed) {
      const int pid = browserPid(mgr->ProfileDir(a.ID));
      ASSERT_GT(pid, 0);
      ::kill(-pid, SIGKILL);
    } else {
      auto c = inspect(port);
      ASSERT_TRUE(c);
      (void)c->call("Browser.close");
    }
    auto took = untilStopped(*db, a.ID);
    ASSERT_TRUE(took) << "still recorded as running 5 s after the browser ended";
    std::cout << "recorded stopped after "
              << std::chrono::duration_cast<std::chrono::milliseconds>(*took).count() << " ms\n";
    EXPECT_EQ(stored(a.ID).DebugPort, 0);
    for (int i = 0; i < 100 && mgr->hasEntry(a.ID); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(mgr->hasEntry(a.ID));
    auto again = mgr->Start(stored(a.ID), {});
    ASSERT_TRUE(again) << again.error().message;
    ASSERT_TRUE(mgr->Stop(stored(a.ID)));
  }
}

TEST_F(ChromiumTest, BrowserThatDiesDuringLaunchFailsAtOnceWithItsOwnWords) {
  struct Case {
    const char* name;
    std::string script;
    std::string want;
  } cases[] = {
      {"a wrapper that says why and exits",
       "echo 'starting up'\necho 'cannot open display: :99' >&2\nexit 1",
       "浏览器启动失败: starting up cannot open display: :99"},
      // What a user running it as root meets.
      {"Chromium as root without its sandbox switch",
       "exec " + chromiumBinary() + " --headless=new --disable-gpu \"$@\"", "--no-sandbox"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (std::string(c.want) == "--no-sandbox" && ::geteuid() != 0) continue;
    const auto exe = dir / ("dying-" + std::to_string(++n));
    writeExecutable(exe, c.script);
    ASSERT_TRUE(db->SetSetting("browser_path", exe.string()));
    models::Avatar a = avatar("dying-" + std::to_string(n));
    auto start = Clock::now();
    auto r = mgr->Start(a, {});
    auto took = Clock::now() - start;
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().message.starts_with("浏览器启动失败: ")) << r.error().message;
    EXPECT_NE(r.error().message.find(c.want), std::string::npos) << r.error().message;
    EXPECT_LT(took, std::chrono::seconds(10));
    EXPECT_FALSE(mgr->hasEntry(a.ID));
    EXPECT_EQ(stored(a.ID).Status, "stopped");
  }
}

TEST_F(ChromiumTest, StartupAddressBeginningWithDashesStaysAnAddress) {
  // (Headless Chromium opens one start-up address only; the fake browser covers several.)
  models::Avatar a = avatar("urls");
  const auto hijacked = dir / "hijacked-profile";
  a.StartupURLs = {"--user-data-dir=" + hijacked.string()};
  ASSERT_TRUE(db->UpdateAvatar(a));
  auto started = mgr->Start(a, {});
  ASSERT_TRUE(started) << started.error().message;
  const int port = static_cast<int>(stored(a.ID).DebugPort);
  auto c = inspect(port);
  ASSERT_TRUE(c);
  auto deadline = Clock::now() + std::chrono::seconds(10);
  while (pages(*c, hijacked.string()).empty() && Clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(pages(*c, hijacked.string()).size(), 1u) << "the address was not opened as a page";
  // The switch-like address did not move the profile.
  EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(mgr->ProfileDir(a.ID)) / "Default"));
  EXPECT_FALSE(std::filesystem::exists(hijacked));
  ASSERT_TRUE(mgr->Stop(stored(a.ID)));
}

// Pages that go at their own <title> in every way a script can, each once, then raise a flag.
TEST_F(ChromiumTest, VisibleTitleStaysLockedWhateverThePageDoesToItsTitleElement) {
  struct Case {
    const char* path;
    const char* head;  // inside <head>, before the script
    const char* act;   // the page's own script
    bool fights = false;
  } cases[] = {
      {"/at-once", "<title>Own</title>",
       "document.querySelector('title').textContent = 'own at once';"
       "document.title = 'own assigned'; done = true;"},
      {"/later", "<title>Own</title>",
       "setTimeout(function(){ document.querySelector('title').textContent = 'own later';"
       " done = true; }, 300);"},
      {"/replaced", "<title>Own</title>",
       "setTimeout(function(){ var n = document.createElement('title');"
       " n.textContent = 'replacement'; var o = document.querySelector('title');"
       " o.parentNode.replaceChild(n, o); done = true; }, 300);"},
      {"/second-first", "<title>Own</title>",
       "setTimeout(function(){ var n = document.createElement('title');"
       " n.textContent = 'second, put first'; document.head.insertBefore(n, "
       "document.head.firstChild);"
       " done = true; }, 300);"},
      {"/text-node", "<title>Own</title>",
       "setTimeout(function(){ document.querySelector('title').firstChild.data = 'edited';"
       " done = true; }, 300);"},
      {"/removed", "<title>Own</title>",
       "setTimeout(function(){ document.querySelectorAll('title').forEach(function(t){"
       " t.remove(); }); var n = document.createElement('title'); n.textContent = 'after';"
       " document.head.appendChild(n); done = true; }, 300);"},
      {"/untitled", "", "done = true;"},
      {"/fighting", "<title>Own</title>",
       // An observer of the page's own that puts its title back whenever it changes.
       "var own = function(){ var t = document.querySelector('title');"
       " if (t && t.textContent !== 'mine') t.textContent = 'mine'; };"
       " new MutationObserver(own).observe(document, {subtree: true, childList: true,"
       " characterData: true}); own(); setTimeout(function(){ done = true; }, 1000);",
       true},
  };
  const std::string title = "🦊 Shop";
  for (const auto& c : cases) {
    server.page(c.path, std::string("<!doctype html><html><head>") + c.head +
                            "<script>var done = false;" + c.act + "</script></head><body>" +
                            c.path + "</body></html>");
  }
  models::Avatar a = avatar("visible");
  a.Name = "Shop";
  a.Emoji = "🦊";
  a.ShowTitle = true;
  a.StartupURLs = {server.url("/first")};
  ASSERT_TRUE(db->UpdateAvatar(a));
  auto started = mgr->Start(a, {});
  ASSERT_TRUE(started) << started.error().message;
  const int port = static_cast<int>(stored(a.ID).DebugPort);
  auto c = inspect(port);
  ASSERT_TRUE(c);
  ASSERT_TRUE(holdsTitle(*c, "/first", title));
  auto tab = pages(*c, "/first");
  ASSERT_FALSE(tab.empty());
  const std::string id = tab[0].first;

  for (const auto& cs : cases) {
    SCOPED_TRACE(cs.path);
    auto attached = c->call("Target.attachToTarget", {{"targetId", id}, {"flatten", true}});
    ASSERT_TRUE(attached);
    ASSERT_TRUE(c->call("Page.navigate", {{"url", server.url(cs.path)}},
                        (*attached)["sessionId"].get<std::string>()));
    (void)c->call("Target.detachFromTarget", {{"sessionId", (*attached)["sessionId"]}});
    auto deadline = Clock::now() + std::chrono::seconds(10);
    while (evaluate(*c, id, "location.pathname + ':' + window.done") !=
               json(std::string(cs.path) + ":true") &&
           Clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_EQ(evaluate(*c, id, "location.pathname + ':' + window.done"),
              json(std::string(cs.path) + ":true"));
    EXPECT_EQ(evaluate(*c, id, "document.title"), json(title));
    if (cs.fights) {
      // A page that puts its title back from an observer of its own cannot be outlasted
      // without hanging it: the lock yields and comes back, and the page stays responsive
      // (its timer above raised the flag, and it still answers).
      EXPECT_EQ(evaluate(*c, id, "1 + 1"), json(2));
      continue;
    }
    EXPECT_EQ(awaitVisibleTitle(port, cs.path, title), title);
    // Settled, not passing by: still so a while later.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    EXPECT_EQ(visibleTitle(port, cs.path), title);
  }
  ASSERT_TRUE(mgr->Stop(stored(a.ID)));
}

TEST_F(ChromiumTest, WindowSizeAndLanguageReachThePage) {
  struct Case {
    const char* resolution;
    const char* language;
    int width;
    int height;
  } cases[] = {
      {"1280x800", "fr-FR", 1280, 800},
      {" 1100 × 700 ", "de", 1100, 700},
      {"900X640", "ja-JP", 900, 640},
  };
  int n = 0;
  for (const auto& cs : cases) {
    SCOPED_TRACE(cs.resolution);
    // A page of its own per browser, so the header read below is this browser's.
    const std::string path = "/lang-" + std::to_string(++n);
    server.page(path, "<!doctype html><title>lang</title>lang");
    models::Avatar a = avatar("size-" + std::to_string(n));
    a.Resolution = cs.resolution;
    a.Language = cs.language;
    a.StartupURLs = {server.url(path)};
    ASSERT_TRUE(db->UpdateAvatar(a));
    auto started = mgr->Start(a, {});
    ASSERT_TRUE(started) << started.error().message;
    EXPECT_EQ(stored(a.ID).Resolution, cs.resolution) << "the record keeps what the user typed";
    const int port = static_cast<int>(stored(a.ID).DebugPort);
    auto c = inspect(port);
    ASSERT_TRUE(c);
    auto deadline = Clock::now() + std::chrono::seconds(10);
    while ((pages(*c, path).empty() || server.lastHeader(path, "Accept-Language").empty()) &&
           Clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    auto tab = pages(*c, path);
    ASSERT_FALSE(tab.empty());
    EXPECT_EQ(evaluate(*c, tab[0].first, "[window.outerWidth, window.outerHeight]"),
              json({cs.width, cs.height}));
    EXPECT_TRUE(evaluate(*c, tab[0].first, "navigator.language")
                    .get<std::string>()
                    .starts_with(cs.language));
    EXPECT_TRUE(server.lastHeader(path, "Accept-Language").starts_with(cs.language))
        << server.lastHeader(path, "Accept-Language");
    ASSERT_TRUE(mgr->Stop(stored(a.ID)));
  }
}

TEST_F(ChromiumTest, ExtensionsLoadIntoSystemChromiumWithoutBuiltInBrowser) {
  // The wrapper answers "--version" as Chromium does; there is no built-in browser. Real
  // Chromium needs more than the fixture's short probe limit to answer on a loaded machine.
  auto options = mgr->options();
  options.versionDeadline = std::chrono::seconds(10);
  mgr = makeManager(options);
  ASSERT_EQ(mgr->bundledPath(), "");
  const auto ext = dir / "ext";
  std::filesystem::create_directories(ext);
  std::ofstream(ext / "manifest.json")
      << R"({"manifest_version": 3, "name": "Probe", "version": "1.0",)"
         R"( "background": {"service_worker": "worker.js"}})";
  std::ofstream(ext / "worker.js") << "self.addEventListener('install', function(){});\n";
  models::Avatar a = avatar("ext");
  ASSERT_TRUE(db->UpdateAvatar(a));
  auto started = mgr->Start(a, {ext.string()});
  ASSERT_TRUE(started) << started.error().message;
  const int port = static_cast<int>(stored(a.ID).DebugPort);
  auto c = inspect(port);
  ASSERT_TRUE(c);
  bool loaded = false;
  auto deadline = Clock::now() + std::chrono::seconds(15);
  while (!loaded && Clock::now() < deadline) {
    if (auto targets = c->call("Target.getTargets")) {
      for (const auto& t : (*targets)["targetInfos"]) {
        if (t.value("type", "") == "service_worker" &&
            t.value("url", "").starts_with("chrome-extension://") &&
            t.value("url", "").ends_with("/worker.js"))
          loaded = true;
      }
    }
    if (!loaded) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_TRUE(loaded) << "the extension's service worker never appeared";
  ASSERT_TRUE(mgr->Stop(stored(a.ID)));
}

}  // namespace
}  // namespace pluvara::testing
