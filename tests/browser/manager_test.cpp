/*
 * Exercises browser::Manager end to end against the fake browser and loopback servers. It covers
 * how a free DevTools port is drawn, which executable, arguments and environment get launched, and
 * what status and debug port Start, Stop and Recover store. Start enters the avatar in the
 * manager's table and waits for the DevTools port. Stop asks the browser to close over DevTools
 * and kills a process it holds when the close is ignored. Recover lets a later Manager adopt
 * browsers still answering on stored ports. Many cases race a stop against a start or against the
 * browser's own exit, then check that no entry, process or stale status is left.
 */
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <functional>
#include <future>
#include <optional>
#include <set>
#include <thread>

#include "internal/browser/probe.hpp"
#include "internal/browser/title_lock.hpp"
#include "internal/platform/http.hpp"
#include "tests/browser/loopback_server.hpp"
#include "tests/browser/manager_fixture.hpp"

namespace pluvara::testing {
namespace {

using browser::isCDPAlive;
using Clock = std::chrono::steady_clock;
using models::Avatar;

// What closing the browser's last window amounts to: the browser is asked to close over a
// DevTools connection that is not the manager's.
void closeAsTheUserDoes(int port) {
  // The connection goes to the browser-level DevTools address, so Browser.close ends the whole
  // browser, not one page. The test then relies on the manager noticing.
  auto c = platform::cdp::Connection::open(browser::browserWSURL(port));
  ASSERT_TRUE(c) << c.error().message;
  (void)(*c)->call("Browser.close");
}

// Converts a recorded JSON array of strings, such as args or env, into a vector for direct
// comparison.
std::vector<std::string> strings(const nlohmann::json& array) {
  std::vector<std::string> out;
  for (const auto& v : array) out.push_back(v.get<std::string>());
  return out;
}

TEST(FreePort, StaysInItsRangeAwayFromOutgoingConnectionsAndHeldPorts) {
  const auto ephemeral = platform::ephemeralPorts();
  // held refuses every port below 30000. Together with the range checks, a returned port must
  // avoid both held ports and anything outside 30000–39999.
  const auto held = [](int port) { return port < 30000; };
  std::set<int> seen;
  for (int i = 0; i < 200; ++i) {
    const int port = browser::freePort({}, held);
    ASSERT_NE(port, 0);
    EXPECT_GE(port, 30000);
    EXPECT_LE(port, 39999);
    // When the system's ephemeral range starts inside 30000–39999, drawn ports must stay below its
    // start.
    if (ephemeral && ephemeral->first > 30000) {
      EXPECT_LT(port, ephemeral->first) << "the system may give this port to a connection";
    }
    seen.insert(port);
  }
  // More than 100 distinct values in 200 draws show that ports are random, not the next free one.
  EXPECT_GT(seen.size(), 100u) << "ports are drawn, not counted up";
}

// Each case edits a fresh stored avatar, starts it, and compares the whole argument list the fake
// received. The list is the profile directory, the recorded debug port, two first-run switches,
// then the case's tail in a fixed order: user agent, window size, the language pair, the three
// proxy switches, then -- and the URLs.
TEST_F(ManagerTest, CommandLines) {
  struct Case {
    const char* name;
    std::function<void(Avatar&)> edit;
    std::vector<std::string> tail;  // after the four fixed switches
  };
  const std::vector<Case> cases = {
      {"fixed switches only", [](Avatar&) {}, {}},
      {"every optional switch",
       [](Avatar& a) {
         // Quotes, apostrophes and non-ASCII text must reach the browser unchanged as a single
         // argument.
         a.UA = "Mozilla/5.0 (X11; \"q\" 'x') 测试";
         a.Resolution = "1280,800";
         a.Language = "zh-CN";
         a.ProxyType = "http";
         a.ProxyHost = "proxy.local";
         a.ProxyPort = 8080;
         // A URL containing a space and one that looks like a switch both follow the -- separator.
         // -- appears only when there are startup URLs, as the fixed-only case shows.
         a.StartupURLs = {"https://a.example/?q=1 2", "--evil-switch=1", "about:blank"};
       },
       {"--user-agent=Mozilla/5.0 (X11; \"q\" 'x') 测试", "--window-size=1280,800", "--lang=zh-CN",
        "--accept-lang=zh-CN", "--proxy-server=http://proxy.local:8080",
        "--proxy-bypass-list=<-loopback>", "--webrtc-ip-handling-policy=disable_non_proxied_udp",
        "--", "https://a.example/?q=1 2", "--evil-switch=1", "about:blank"}},
      {"window size as the editor suggests it",
       [](Avatar& a) { a.Resolution = "1280x800"; },
       {"--window-size=1280,800"}},
      {"window size the browser could not read", [](Avatar& a) { a.Resolution = "wide"; }, {}},
      {"socks5 proxy",
       [](Avatar& a) {
         a.ProxyType = "socks5";
         a.ProxyHost = "127.0.0.1";
         a.ProxyPort = 7890;
       },
       {"--proxy-server=socks5://127.0.0.1:7890", "--proxy-bypass-list=<-loopback>",
        "--webrtc-ip-handling-policy=disable_non_proxied_udp"}},
      {"unknown proxy type falls back to http",
       [](Avatar& a) {
         // Proxy type matching is case-sensitive. SOCKS5 is not socks5, so it gets the http
         // scheme.
         a.ProxyType = "SOCKS5";
         a.ProxyHost = "h";
         a.ProxyPort = 1;
       },
       {"--proxy-server=http://h:1", "--proxy-bypass-list=<-loopback>",
        "--webrtc-ip-handling-policy=disable_non_proxied_udp"}},
      {"odd host stays one argument",
       [](Avatar& a) {
         a.ProxyType = "http";
         // The host is neither trimmed nor checked. Its blanks and quotes stay inside the one
         // --proxy-server argument.
         a.ProxyHost = " a b\"c'é ";
         a.ProxyPort = 3128;
       },
       {"--proxy-server=http:// a b\"c'é :3128", "--proxy-bypass-list=<-loopback>",
        "--webrtc-ip-handling-policy=disable_non_proxied_udp"}},
      {"empty proxy type means no proxy, whatever host and port it kept",
       [](Avatar& a) {
         // A proxy is used only when type, host and a nonzero port are all set. This case and the
         // next two each lack exactly one of them, and none of the three proxy switches appear.
         a.ProxyType = "";
         a.ProxyHost = "proxy.local";
         a.ProxyPort = 3128;
       },
       {}},
      {"port 0 means no proxy",
       [](Avatar& a) {
         a.ProxyType = "socks5";
         a.ProxyHost = "h";
         a.ProxyPort = 0;
       },
       {}},
      {"empty host means no proxy",
       [](Avatar& a) {
         a.ProxyType = "socks5";
         a.ProxyPort = 9;
       },
       {}},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    forgetRecord();
    // A new id per case keeps profiles and stored rows apart.
    Avatar a = avatar("cmd-" + std::to_string(++n));
    c.edit(a);
    ASSERT_TRUE(db->UpdateAvatar(a));
    auto started = mgr->Start(a, {});
    ASSERT_TRUE(started) << started.error().message;
    const int port = recordedPort();
    std::vector<std::string> want = {"--user-data-dir=" + mgr->ProfileDir(a.ID),
                                     "--remote-debugging-port=" + std::to_string(port),
                                     "--no-first-run", "--no-default-browser-check"};
    want.insert(want.end(), c.tail.begin(), c.tail.end());
    auto rec = record();
    EXPECT_EQ(strings(rec["args"]), want);
    EXPECT_EQ(rec["exe"], fakeBrowserPath());
    // The recorded port must lie between 20000 and 39999, and the stored DebugPort must equal the
    // one on the command line.
    EXPECT_GE(port, 20000);
    EXPECT_LE(port, 39999);
    EXPECT_EQ(stored(a.ID).DebugPort, port);
    ASSERT_TRUE(mgr->Stop(stored(a.ID)));
    // Stop must end the very process that wrote the record, not merely close its DevTools port.
    EXPECT_TRUE(pidGone(rec["pid"]));
  }
}

// A directory under browserRoot holding kBundledExe counts as the built-in browser, and a symlink
// to the fake fills it. Extensions require that browser, so the recorded exe must be the link's
// path even though browser_path names the fake directly.
TEST_F(ManagerTest, ExtensionsTakeTheBuiltInBrowserOverTheUserPath) {
  auto bundled = mgr->browserRoot() / "chromium-1321438" / browser::kBundledExe;
  std::filesystem::create_directories(bundled.parent_path());
  std::filesystem::create_symlink(fakeBrowserPath(), bundled);
  Avatar a = avatar("ext");
  a.StartupURLs = {"https://x.example/"};
  ASSERT_TRUE(db->UpdateAvatar(a));
  ASSERT_TRUE(mgr->Start(a, {"/ext/one", "/ext/two"}));
  auto rec = record();
  EXPECT_EQ(rec["exe"], bundled.string());
  auto args = strings(rec["args"]);
  // After the four fixed switches, the extensions come as one comma-joined --load-extension, ahead
  // of -- and the URLs.
  std::vector<std::string> tail(args.begin() + 4, args.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"--load-extension=/ext/one,/ext/two", "--",
                                            "https://x.example/"}));
  ASSERT_TRUE(mgr->Stop(stored(a.ID)));
}

// TZ is set in the test's own environment to check inheritance. An avatar timezone removes the
// inherited TZ and appends its own as the last entry. An empty timezone passes the environment
// through unchanged. Either way exactly one TZ= entry remains.
TEST_F(ManagerTest, TimezoneIsAddedLastAndReplacesInheritedTZ) {
  ScopedEnv tz("TZ", "Europe/Paris");
  // Read after TZ is set, so own already holds TZ=Europe/Paris.
  const auto own = platform::currentEnvironment();
  struct Case {
    std::string timezone;
    std::string wantTZ;
  } cases[] = {{"Asia/Shanghai", "TZ=Asia/Shanghai"}, {"", "TZ=Europe/Paris"}};
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.timezone);
    forgetRecord();
    Avatar a = avatar("tz-" + std::to_string(++n));
    a.Timezone = c.timezone;
    ASSERT_TRUE(mgr->Start(a, {}));
    auto env = strings(record()["env"]);
    auto tzEntries = std::count_if(env.begin(), env.end(),
                                   [](const std::string& e) { return e.starts_with("TZ="); });
    EXPECT_EQ(tzEntries, 1);
    auto want = own;
    if (!c.timezone.empty()) {
      std::erase_if(want, [](const std::string& e) { return e.starts_with("TZ="); });
      want.push_back(c.wantTZ);
      EXPECT_EQ(env.back(), c.wantTZ);
    }
    EXPECT_EQ(env, want);
    ASSERT_TRUE(mgr->Stop(stored(a.ID)));
  }
}

// A leftover browser.log must be emptied at start, and this run's stdout and stderr lines must
// both end up in it.
TEST_F(ManagerTest, StartRecordsRunningLogsOutputRefusesDuplicateAndStopCloses) {
  Avatar a = avatar("life");
  a.Name = "Shop 1";
  ASSERT_TRUE(db->UpdateAvatar(a));
  const auto log = std::filesystem::path(mgr->ProfileDir(a.ID)) / "browser.log";
  std::filesystem::create_directories(log.parent_path());
  std::ofstream(log) << "output of an earlier run\n";

  ASSERT_TRUE(mgr->Start(a, {}));
  const int port = recordedPort();
  EXPECT_TRUE(mgr->hasEntry(a.ID));
  EXPECT_EQ(stored(a.ID).Status, "running");
  EXPECT_EQ(stored(a.ID).DebugPort, port);
  // A second Start while the entry exists is refused with a message naming the avatar, and no
  // second browser is launched.
  auto again = mgr->Start(a, {});
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message, "镜户 Shop 1 已在运行");

  ASSERT_TRUE(mgr->Stop(stored(a.ID)));
  EXPECT_FALSE(mgr->hasEntry(a.ID));
  EXPECT_EQ(stored(a.ID).Status, "stopped");
  EXPECT_EQ(stored(a.ID).DebugPort, 0);
  // Nothing answers DevTools on the old port any more, and the fake's traffic shows that
  // Browser.close was sent rather than only a kill.
  EXPECT_FALSE(isCDPAlive(port));
  EXPECT_NE(traffic().find("method:Browser.close"), std::string::npos);
  const std::string text = readText(log);
  EXPECT_EQ(text.find("earlier run"), std::string::npos) << "browser.log was not emptied";
  EXPECT_NE(text.find("fake browser started"), std::string::npos);
  EXPECT_NE(text.find("fake browser stderr"), std::string::npos);
}

// The title lock keeps a DevTools connection of its own, so each way of ending is tried with and
// without it. The manager must notice each ending by itself.
TEST_F(ManagerTest, BrowserThatEndsByItselfIsRecordedStoppedAndStartsAgain) {
  struct Case {
    const char* name;
    bool showTitle;
    bool kill;  // else closed over a DevTools connection of its own, as the user closing it
  } cases[] = {
      {"closed, without the title lock", false, false},
      {"closed, with the title lock", true, false},
      {"killed, without the title lock", false, true},
      {"killed, with the title lock", true, true},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    forgetRecord();
    Avatar a = avatar("ends-" + std::to_string(++n));
    a.ShowTitle = c.showTitle;
    ASSERT_TRUE(db->UpdateAvatar(a));
    ASSERT_TRUE(mgr->Start(a, {}));
    const int pid = record()["pid"];
    if (c.kill)
      ::kill(pid, SIGKILL);
    else
      closeAsTheUserDoes(recordedPort());
    // No Stop is called here. untilStopped waits up to 5 s for the manager's exit watch to store
    // stopped.
    auto took = untilStopped(*db, a.ID);
    ASSERT_TRUE(took) << "still recorded as running 5 s after its browser ended";
    EXPECT_EQ(stored(a.ID).DebugPort, 0);
    // A start right away works: the entry goes as soon as the status is written.
    forgetRecord();
    auto again = mgr->Start(stored(a.ID), {});
    ASSERT_TRUE(again) << again.error().message;
    EXPECT_EQ(stored(a.ID).Status, "running");
    // A different pid shows that a fresh browser was launched.
    EXPECT_NE(int(record()["pid"]), pid);
    ASSERT_TRUE(mgr->Stop(stored(a.ID)));
  }
}

// Sleeping round × 30 ms, from 0 to 120 ms, varies whether the watch has seen the kill before Stop
// runs.
TEST_F(ManagerTest, LateExitNoticeLeavesTheNextBrowserRunning) {
  // The browser dies and the avatar is stopped and started again before, or while, the watch
  // notices: the new browser must stay recorded as running.
  Avatar a = avatar("cycle");
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    forgetRecord();
    ASSERT_TRUE(mgr->Start(stored(a.ID), {}));
    ::kill(int(record()["pid"]), SIGKILL);
    std::this_thread::sleep_for(std::chrono::milliseconds(round * 30));
    ASSERT_TRUE(mgr->Stop(stored(a.ID)));
    forgetRecord();
    auto again = mgr->Start(stored(a.ID), {});
    ASSERT_TRUE(again) << again.error().message;
    const int port = recordedPort();
    // Four exit polls give any late notice about the killed browser time to arrive. That notice
    // must not mark the new browser stopped or remove its entry.
    std::this_thread::sleep_for(4 * fastOptions().exitPoll);
    EXPECT_EQ(stored(a.ID).Status, "running");
    EXPECT_EQ(stored(a.ID).DebugPort, port);
    EXPECT_TRUE(mgr->hasEntry(a.ID));
    ASSERT_TRUE(mgr->Stop(stored(a.ID)));
  }
}

// A new browser takes over the dead browser's port before Stop is called with the avatar as it was
// stored before the kill. Stop must still store stopped with port 0, yet send nothing to the
// newcomer. This must hold for a browser this manager launched and for one a second manager
// adopted through Recover.
TEST_F(ManagerTest, StopSendsNothingToABrowserThatTookTheOldPort) {
  struct Case {
    const char* name;
    bool adopted;  // else started by this run
    bool noticed;  // the watch saw the end before the stop
  } cases[] = {
      {"this run, end noticed", false, true},
      {"this run, end not yet noticed", false, false},
      {"adopted, end noticed", true, true},
      {"adopted, end not yet noticed", true, false},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    forgetRecord();
    auto options = fastOptions();
    // An exit poll of one hour keeps the watch from seeing the kill, so Stop alone meets the stale
    // state.
    if (!c.noticed) options.exitPoll = 1h;
    auto owner = makeManager(options);
    Avatar a = avatar("port-" + std::to_string(++n));
    a.ShowTitle = true;
    ASSERT_TRUE(db->UpdateAvatar(a));
    ASSERT_TRUE(owner->Start(a, {}));
    const int port = recordedPort();
    const int pid = record()["pid"];
    std::unique_ptr<browser::Manager> adopter;
    if (c.adopted) {
      adopter = makeManager(options);
      ASSERT_EQ(adopter->Recover().alive, std::vector<std::string>{a.ID});
    }
    auto& stopper = c.adopted ? *adopter : *owner;
    const Avatar asStored = stored(a.ID);  // what a page that has not refreshed yet would send

    ::kill(pid, SIGKILL);
    ASSERT_TRUE(pidGone(pid));
    if (c.noticed) {
      ASSERT_TRUE(untilStopped(*db, a.ID));
    }
    // The newcomer gets the old port and a separate record file, so its traffic can be checked
    // apart from the killed browser's.
    auto other = startFake({"FAKE_BROWSER_RECORD=" + (dir / "other.json").string()}, true, port);
    ASSERT_TRUE(other && isCDPAlive(port));

    ASSERT_TRUE(stopper.Stop(asStored));
    EXPECT_EQ(stored(a.ID).Status, "stopped");
    EXPECT_EQ(stored(a.ID).DebugPort, 0);
    EXPECT_TRUE(isCDPAlive(port)) << "the other browser was closed";
    EXPECT_EQ(readText(dir / "other.json.log").find("Browser.close"), std::string::npos);
    std::filesystem::remove(dir / "other.json.log");
  }
}

// The script polls every 20 ms for the go file. While it waits, Stop finds an entry with a pid but
// no DevTools answer.
TEST_F(ManagerTest, StopDuringStartEndsWithNoBrowserAndStopped) {
  // The browser opens its port only once "go" exists; its pid is the script's, kept by exec.
  writeExecutable(dir / "slow-browser", "echo $$ > '" + (dir / "pid").string() +
                                            "'\nwhile [ ! -e '" + (dir / "go").string() +
                                            "' ]; do sleep 0.02; done\nexec '" + fakeBrowserPath() +
                                            "' \"$@\"");
  ASSERT_TRUE(db->SetSetting("browser_path", (dir / "slow-browser").string()));
  // Stops at several points of the start: before the browser answers, and around its answer.
  const std::chrono::milliseconds delays[] = {-1ms, 0ms, 20ms, 60ms, 150ms};
  int n = 0;
  for (auto delay : delays) {
    SCOPED_TRACE("go " + std::to_string(delay.count()) + " ms before the stop");
    std::filesystem::remove(dir / "go");
    std::filesystem::remove(dir / "pid");
    forgetRecord();
    Avatar a = avatar("midstart-" + std::to_string(++n));
    auto start = std::async(std::launch::async, [&] { return mgr->Start(a, {}); });
    // The script may write its pid before the start has entered it in the table.
    for (int i = 0; i < 500 && !(std::filesystem::exists(dir / "pid") && mgr->hasEntry(a.ID)); ++i)
      std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(mgr->hasEntry(a.ID));
    if (delay >= 0ms) {
      std::ofstream(dir / "go").put('1');
      std::this_thread::sleep_for(delay);
    }
    auto began = Clock::now();
    ASSERT_TRUE(mgr->Stop(stored(a.ID)));
    // Stop must cancel the pending start instead of waiting out startWait.
    EXPECT_LT(Clock::now() - began, fastOptions().startWait);
    Status started = start.get();
    // With no browser ever answering, the start must fail. With later stops it may succeed or
    // fail, but any failure must carry the cancellation message.
    if (delay < 0ms) {
      ASSERT_FALSE(started);
    }
    if (!started) {
      EXPECT_EQ(started.error().message, "启动已取消");
    }
    EXPECT_FALSE(mgr->hasEntry(a.ID));
    EXPECT_EQ(stored(a.ID).Status, "stopped");
    EXPECT_EQ(stored(a.ID).DebugPort, 0);
    // Whatever the timing, the process whose pid the script wrote, whether still the script or the
    // browser it became, must be gone.
    EXPECT_TRUE(pidGone(std::stoi(readText(dir / "pid"))));
  }
}

TEST_F(ManagerTest, StopWhileTheBrowserIsChosenStartsNone) {
  // With extensions and no built-in browser the start first asks the browser for its version;
  // this one answers only once "go" exists, and records it if it is ever started for real.
  const std::string probing = (dir / "probing").string(), go = (dir / "go").string(),
                    spawned = (dir / "spawned").string();
  // Called with --version the script marks probing, waits for go and prints a version. Any other
  // call marks spawned and becomes the fake browser.
  writeExecutable(dir / "probed-browser",
                  "if [ \"$1\" = --version ]; then\n  touch '" + probing + "'\n  while [ ! -e '" +
                      go + "' ]; do sleep 0.02; done\n  echo 'Chromium 156.0.0.0'\n  exit 0\nfi\n" +
                      "touch '" + spawned + "'\nexec '" + fakeBrowserPath() + "' \"$@\"");
  ASSERT_TRUE(db->SetSetting("browser_path", (dir / "probed-browser").string()));
  auto options = fastOptions();
  // A 10 s version deadline keeps the probe from timing out before go is written, so only the stop
  // can end the start.
  options.versionDeadline = 10s;
  mgr = makeManager(options);
  Avatar a = avatar("chosen");
  auto start =
      std::async(std::launch::async, [&] { return mgr->Start(a, {(dir / "ext").string()}); });
  for (int i = 0; i < 500 && !std::filesystem::exists(dir / "probing"); ++i)
    std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(mgr->hasEntry(a.ID));
  // The stop is issued while the version probe still blocks. go follows 100 ms later so the probe
  // can finish and the start can see the cancellation.
  auto stop = std::async(std::launch::async, [&] { return mgr->Stop(stored(a.ID)); });
  std::this_thread::sleep_for(100ms);
  std::ofstream(dir / "go").put('1');
  Status started = start.get();
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().message, "启动已取消");
  EXPECT_TRUE(stop.get());
  // spawned would exist only if the script ran for a real launch, so its absence proves the stop
  // prevented the launch.
  EXPECT_FALSE(std::filesystem::exists(dir / "spawned"));
  EXPECT_FALSE(mgr->hasEntry(a.ID));
  EXPECT_EQ(stored(a.ID).Status, "stopped");
}

// Adoption is set up by hand here. The store says running on a fake's port, and Recover takes that
// browser over. After three exit polls it must still read running, and ending it either way must
// then be noticed.
TEST_F(ManagerTest, AdoptedBrowserThatEndsIsRecordedStopped) {
  struct Case {
    const char* name;
    std::function<void(RunningFake&)> end;
  } cases[] = {
      {"killed", [](RunningFake& f) { f.process->kill(); }},
      {"closed over DevTools",
       [](RunningFake& f) {
         auto c = platform::cdp::Connection::open(f.wsURL());
         ASSERT_TRUE(c);
         (void)(*c)->call("Browser.close");
       }},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto fake = startFake({"FAKE_BROWSER_RECORD=" + (dir / "adopted.json").string()});
    ASSERT_TRUE(fake);
    Avatar a = avatar("gone-" + std::to_string(++n));
    ASSERT_TRUE(db->SetAvatarStatus(a.ID, "running", fake->port));
    ASSERT_EQ(mgr->Recover().alive, std::vector<std::string>{a.ID});
    std::this_thread::sleep_for(3 * fastOptions().exitPoll);
    EXPECT_EQ(stored(a.ID).Status, "running");
    c.end(*fake);
    ASSERT_TRUE(untilStopped(*db, a.ID)) << "still running 5 s after the adopted browser ended";
    EXPECT_EQ(stored(a.ID).DebugPort, 0);
    forgetRecord();
    ASSERT_TRUE(mgr->Start(stored(a.ID), {}));  // no longer held as adopted
    ASSERT_TRUE(mgr->Stop(stored(a.ID)));
  }
  // An endpoint that answers without a browser address is watched by asking it.
  auto foreign = std::make_unique<LoopbackServer>();
  Avatar a = avatar("gone-foreign");
  ASSERT_TRUE(db->SetAvatarStatus(a.ID, "running", foreign->port()));
  ASSERT_EQ(mgr->Recover().alive, std::vector<std::string>{a.ID});
  // The loopback server answers only 404 yet counts as alive. After two adoptedProbe intervals it
  // must still read running, and destroying the server must lead to stopped.
  std::this_thread::sleep_for(2 * fastOptions().adoptedProbe);
  EXPECT_EQ(stored(a.ID).Status, "running");
  foreign.reset();
  EXPECT_TRUE(untilStopped(*db, a.ID));
}

// Stop closes over the title lock's connection when there is one, and otherwise over a connection
// it opens. In ignore-close mode the fake disregards Browser.close, so Stop must kill it no sooner
// than stopWait. A clean close must finish within stopWait.
TEST_F(ManagerTest, StopPathsOfBrowsersOfThisRun) {
  struct Case {
    const char* name;
    bool showTitle;
    const char* mode;
    bool forced;
  } cases[] = {
      {"close over a connection of its own", false, "", false},
      {"close over the title lock's connection", true, "", false},
      {"close ignored, killed after the wait", false, "ignore-close", true},
      {"close ignored over the lock, killed after the wait", true, "ignore-close", true},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    forgetRecord();
    ScopedEnv mode("FAKE_BROWSER_MODE", c.mode);
    Avatar a = avatar("stop-" + std::to_string(++n));
    a.ShowTitle = c.showTitle;
    ASSERT_TRUE(db->UpdateAvatar(a));
    ASSERT_TRUE(mgr->Start(a, {}));
    const int port = recordedPort();
    const int pid = record()["pid"];
    auto start = Clock::now();
    ASSERT_TRUE(mgr->Stop(stored(a.ID)));
    auto took = Clock::now() - start;
    if (c.forced) {
      EXPECT_GE(took, fastOptions().stopWait);
    } else {
      EXPECT_LT(took, fastOptions().stopWait);
    }
    EXPECT_TRUE(pidGone(pid));
    EXPECT_FALSE(isCDPAlive(port));
    EXPECT_FALSE(mgr->hasEntry(a.ID));
    EXPECT_EQ(stored(a.ID).Status, "stopped");
    const std::string t = traffic();
    // One DevTools connection either way: the lock's, or the one the stop opened.
    size_t connections = 0;
    // Each logged connection carries an origin field. Exactly one must read none, and none may
    // read an http origin.
    for (size_t at = t.find("origin:none"); at != std::string::npos;
         at = t.find("origin:none", at + 1))
      ++connections;
    EXPECT_EQ(connections, 1u) << t;
    EXPECT_NE(t.find("method:Browser.close"), std::string::npos);
    EXPECT_EQ(t.find("origin:http"), std::string::npos);
  }
}

// The name is trimmed and put after the emoji with one space, so the source must be lockScript of
// "🦊 Work".
TEST_F(ManagerTest, TitleLockSendsTheScriptToEachPageOnce) {
  Avatar a = avatar("title");
  a.Name = "  Work  ";
  a.Emoji = "🦊";
  a.ShowTitle = true;
  ASSERT_TRUE(db->UpdateAvatar(a));
  ASSERT_TRUE(mgr->Start(a, {}));
  const std::string t = traffic();
  // The script must be registered for new documents in session-1 and also run there. No session
  // may attach to the SW-1 target.
  nlohmann::json want = {{"source", browser::lockScript("🦊 Work")}};
  EXPECT_NE(t.find("method:Page.addScriptToEvaluateOnNewDocument session:session-1 params:" +
                   want.dump()),
            std::string::npos)
      << t;
  EXPECT_NE(t.find("method:Runtime.callFunctionOn session:session-1"), std::string::npos);
  EXPECT_EQ(t.find("SW-1\",\"flatten"), std::string::npos) << "attached to a non-page target";
  ASSERT_TRUE(mgr->Stop(stored(a.ID)));
}

// A second Manager plays the next run. Recover reports the browser alive without creating an
// entry, and that manager's Stop can only ask over DevTools. When the fake ignores the close, the
// browser survives while Stop still stores stopped, after waiting at least adoptedStopWait.
TEST_F(ManagerTest, AdoptedBrowsersAreKeptByRecoverAndStoppedWithoutHandle) {
  struct Case {
    const char* mode;
    bool keepsRunning;
  } cases[] = {{"", false}, {"ignore-close", true}};
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    forgetRecord();
    ScopedEnv mode("FAKE_BROWSER_MODE", c.mode);
    Avatar a = avatar("adopt-" + std::to_string(++n));
    ASSERT_TRUE(mgr->Start(a, {}));
    const int port = recordedPort();

    auto later = makeManager(fastOptions());  // the next run of the core
    auto found = later->Recover();
    ASSERT_TRUE(found.status);
    EXPECT_EQ(found.alive, std::vector<std::string>{a.ID});
    EXPECT_FALSE(later->hasEntry(a.ID));
    EXPECT_EQ(stored(a.ID).Status, "running");

    auto start = Clock::now();
    ASSERT_TRUE(later->Stop(stored(a.ID)));
    auto took = Clock::now() - start;
    EXPECT_EQ(stored(a.ID).Status, "stopped");
    EXPECT_EQ(stored(a.ID).DebugPort, 0);
    EXPECT_NE(traffic().find("method:Browser.close"), std::string::npos);
    EXPECT_EQ(isCDPAlive(port), c.keepsRunning);
    if (c.keepsRunning) {
      EXPECT_GE(took, fastOptions().adoptedStopWait);
    }
    // The run that started it still holds the process and can force it.
    ASSERT_TRUE(mgr->Stop(a));
    EXPECT_TRUE(pidGone(record()["pid"]));
  }
}

// Port 0 and a negative port are never alive. A server that answers, even with 404, counts as
// alive, while a listener that never replies and a closed port do not. Avatars judged dead are
// stored stopped with port 0, and an avatar never marked running stays stopped.
TEST_F(ManagerTest, RecoverJudgesEachStoredPort) {
  LoopbackServer foreign;  // answers 404 to everything
  LoopbackServer silent(LoopbackServer::Mode::Silent);
  auto fake = startFake({"FAKE_BROWSER_RECORD=" + (dir / "other.json").string()});
  ASSERT_TRUE(fake);
  struct Case {
    std::string id;
    int port;
    bool alive;
  } cases[] = {
      {"zero", 0, false},
      {"negative", -5, false},
      {"foreign", foreign.port(), true},
      {"silent", silent.port(), false},
      {"nothing", unusedPort(), false},
      {"browser", fake->port, true},
  };
  std::vector<std::string> wantAlive;
  for (const auto& c : cases) {
    avatar(c.id);
    ASSERT_TRUE(db->SetAvatarStatus(c.id, "running", c.port));
    if (c.alive) wantAlive.push_back(c.id);
  }
  avatar("never-started");
  auto found = mgr->Recover();
  ASSERT_TRUE(found.status);
  EXPECT_EQ(found.alive, wantAlive);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(stored(c.id).Status, c.alive ? "running" : "stopped");
    EXPECT_EQ(stored(c.id).DebugPort, c.alive ? c.port : 0);
  }
  EXPECT_EQ(stored("never-started").Status, "stopped");

  // Stopping what answers on a stored port: a foreign server is asked nothing it understands
  // and stays; a silent listener costs no more than the request bound.
  for (const char* id : {"foreign", "silent", "zero"}) {
    SCOPED_TRACE(id);
    Avatar a = stored(id);
    // Recover stored port 0 for silent, so the listener's port is put back to make Stop really
    // contact it.
    a.DebugPort = std::string(id) == "silent" ? silent.port() : a.DebugPort;
    auto start = Clock::now();
    ASSERT_TRUE(mgr->Stop(a));
    // Even against a listener that never answers, Stop must return within 5 s.
    EXPECT_LT(Clock::now() - start, 5s);
    EXPECT_EQ(stored(id).Status, "stopped");
    EXPECT_EQ(stored(id).DebugPort, 0);
  }
  EXPECT_TRUE(isCDPAlive(foreign.port()));
}

// Each refusal must leave no entry, no profile directory, no browser record and a stored status of
// stopped. The built-in browser directory must not be created either.
TEST_F(ManagerTest, RefusalsChangeNothing) {
  auto bundledRoot = mgr->browserRoot() / "chromium-1321438";
  struct Case {
    const char* name;
    std::string mode;
    std::string userPath;
    bool extensions;
    std::string message;
  } cases[] = {
      {"extensions in system mode", "system", fakeBrowserPath(), true,
       "内核模式为「系统 Chrome」，不支持加载插件。请切换到「自动」或「内置 Chromium」"},
      {"extensions without built-in browser", "auto", fakeBrowserPath(), true,
       "镜户配置了插件，需要内置 Chromium 内核。请先在状态栏点击「下载内核」"},
      {"bundled mode without built-in browser", "bundled", fakeBrowserPath(), false,
       "内置 Chromium 尚未下载，请先点击「下载内核」"},
      {"system mode without system browser", "system", fakeBrowserPath(), false,
       "未检测到系统 Chrome/Edge"},
      {"nothing at all", "auto", "", false, "未检测到浏览器，请下载内置内核或手动指定路径"},
  };
  // PATH names a directory that is never created, so no browser can be found through PATH.
  ScopedEnv path("PATH", (dir / "empty-path").c_str());
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    forgetRecord();
    ASSERT_TRUE(db->SetSetting("browser_mode", c.mode));
    ASSERT_TRUE(db->SetSetting("browser_path", c.userPath));
    Avatar a = avatar("refused-" + std::to_string(++n));
    auto r = mgr->Start(
        a, c.extensions ? std::vector<std::string>{"/ext/a"} : std::vector<std::string>{});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, c.message);
    EXPECT_FALSE(mgr->hasEntry(a.ID));
    EXPECT_FALSE(std::filesystem::exists(mgr->ProfileDir(a.ID)));
    EXPECT_FALSE(std::filesystem::exists(recordPath()));
    EXPECT_EQ(stored(a.ID).Status, "stopped");
  }
  EXPECT_FALSE(std::filesystem::exists(bundledRoot));
}

// In exit mode the fake ends during launch, so its two output lines come back at once as the
// error. The other two modes never become ready, so Start gives up after the shortened 800 ms with
// a timeout message naming the port. Each failure must also end the process and leave the store
// stopped with port 0.
TEST_F(ManagerTest, FailedStartsLeaveNoEntryNoProcessAndNoStatus) {
  struct Case {
    const char* mode;
    bool dies;  // the browser exits by itself during the launch
  } cases[] = {{"exit", true}, {"no-port", false}, {"silent-http", false}};
  auto options = fastOptions();
  options.startWait = 800ms;
  auto quick = makeManager(options);
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    forgetRecord();
    ScopedEnv mode("FAKE_BROWSER_MODE", c.mode);
    Avatar a = avatar("fail-" + std::to_string(++n));
    auto start = Clock::now();
    auto r = quick->Start(a, {});
    auto took = Clock::now() - start;
    ASSERT_FALSE(r);
    const int port = recordedPort();
    if (c.dies) {
      // Its own last words, at once.
      EXPECT_EQ(r.error().message, "浏览器启动失败: fake browser started fake browser stderr");
      EXPECT_LT(took, options.startWait);
    } else {
      EXPECT_EQ(r.error().message, "浏览器启动超时: CDP 端口 " + std::to_string(port) + " 未就绪");
      EXPECT_GE(took, options.startWait);
    }
    EXPECT_FALSE(quick->hasEntry(a.ID));
    EXPECT_TRUE(pidGone(record()["pid"]));
    EXPECT_EQ(stored(a.ID).Status, "stopped");
    EXPECT_EQ(stored(a.ID).DebugPort, 0);
  }
}

// A plain text file cannot be executed. The error must name its path, and browser.log must already
// have been created before the launch failed.
TEST_F(ManagerTest, UnstartableExecutableIsReportedAndLeavesNoEntry) {
  auto exe = dir / "not-a-program";
  std::ofstream(exe) << "plain text";
  ASSERT_TRUE(db->SetSetting("browser_path", exe.string()));
  Avatar a = avatar("unstartable");
  auto r = mgr->Start(a, {});
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message.find(exe.string()), std::string::npos) << r.error().message;
  EXPECT_FALSE(mgr->hasEntry(a.ID));
  EXPECT_TRUE(
      std::filesystem::exists(std::filesystem::path(mgr->ProfileDir(a.ID)) / "browser.log"));
  EXPECT_EQ(stored(a.ID).Status, "stopped");
}

// With no entry and port 0 there is nothing to close, so Stop must finish even before
// adoptedStopWait.
TEST_F(ManagerTest, StopWithoutEntryOrPortOnlyStoresStopped) {
  Avatar a = avatar("idle");
  ASSERT_TRUE(db->SetAvatarStatus(a.ID, "running", 0));
  auto start = Clock::now();
  ASSERT_TRUE(mgr->Stop(stored(a.ID)));
  EXPECT_LT(Clock::now() - start, fastOptions().adoptedStopWait);
  EXPECT_EQ(stored(a.ID).Status, "stopped");
}

// Four avatars, half of them with the title lock, start on parallel threads. Each must succeed
// with its own debug port, and parallel stops must then clear every entry and close every port.
TEST_F(ManagerTest, SeveralAvatarsStartAndStopAtOnce) {
  std::vector<Avatar> avatars;
  for (int i = 0; i < 4; ++i) {
    Avatar a = avatar("par-" + std::to_string(i));
    a.ShowTitle = i % 2 == 0;
    ASSERT_TRUE(db->UpdateAvatar(a));
    avatars.push_back(a);
  }
  std::vector<std::thread> threads;
  std::vector<std::string> errors(avatars.size());
  for (size_t i = 0; i < avatars.size(); ++i) {
    threads.emplace_back([&, i] {
      // Each thread writes only its own slot of errors, so no lock is needed.
      if (auto r = mgr->Start(avatars[i], {}); !r) errors[i] = r.error().message;
    });
  }
  for (auto& t : threads) t.join();
  threads.clear();
  std::set<std::int64_t> ports;
  for (size_t i = 0; i < avatars.size(); ++i) {
    EXPECT_EQ(errors[i], "");
    EXPECT_TRUE(mgr->hasEntry(avatars[i].ID));
    EXPECT_EQ(stored(avatars[i].ID).Status, "running");
    ports.insert(stored(avatars[i].ID).DebugPort);
  }
  // Distinct stored ports show that the parallel starts never picked the same port.
  EXPECT_EQ(ports.size(), avatars.size());
  for (size_t i = 0; i < avatars.size(); ++i) {
    threads.emplace_back([&, i] {
      if (auto r = mgr->Stop(stored(avatars[i].ID)); !r) errors[i] = r.error().message;
    });
  }
  for (auto& t : threads) t.join();
  for (size_t i = 0; i < avatars.size(); ++i) {
    EXPECT_EQ(errors[i], "");
    EXPECT_FALSE(mgr->hasEntry(avatars[i].ID));
    EXPECT_EQ(stored(avatars[i].ID).Status, "stopped");
  }
  for (auto port : ports) EXPECT_FALSE(isCDPAlive(static_cast<int>(port)));
}

// NewManager must create profiles and browser under the data directory, and must fail when given a
// regular file as the data directory.
TEST_F(ManagerTest, NewManagerCreatesItsDirectoriesOrFails) {
  EXPECT_TRUE(std::filesystem::is_directory(dataDir() / "profiles"));
  EXPECT_TRUE(std::filesystem::is_directory(dataDir() / "browser"));
  EXPECT_EQ(mgr->ProfileDir("abc"), (dataDir() / "profiles" / "abc").string());
  std::ofstream(dir / "file") << "x";
  EXPECT_FALSE(browser::Manager::NewManager(dir / "file", *db, {}, fastOptions()));
}

}  // namespace
}  // namespace pluvara::testing
