#include <gtest/gtest.h>

#include "tests/browser/manager_fixture.hpp"

namespace pluvara::testing {
namespace {

using browser::DetectBrowserPath;

class SelectionTest : public ManagerTest {
 protected:
  void SetUp() override {
    ManagerTest::SetUp();
    ASSERT_TRUE(db->SetSetting("browser_path", ""));
  }
  std::filesystem::path bundled() const {
    return mgr->browserRoot() / "chromium-1321438" / browser::kBundledExe;
  }
  void installBundled() {
    std::filesystem::create_directories(bundled().parent_path());
    writeExecutable(bundled(), "exit 0");
  }
  std::string path(const std::vector<std::string>& dirs) {
    std::string joined;
    for (const auto& d : dirs) {
      if (!joined.empty()) joined += ":";
      joined += (dir / d).string();
    }
    return joined;
  }
};

TEST_F(SelectionTest, SystemCandidatesAreTriedInOrder) {
  // Later candidates sit earlier on PATH: the candidate order still decides.
  writeExecutable(dir / "p1" / "msedge", "exit 0");
  writeExecutable(dir / "p1" / "chromium", "exit 0");
  writeExecutable(dir / "p2" / "google-chrome", "exit 0");
  std::filesystem::create_directories(dir / "p0" / "google-chrome-stable");  // a directory
  {
    ScopedEnv env("PATH", path({"p0", "p1", "p2"}).c_str());
    EXPECT_EQ(DetectBrowserPath(), (dir / "p2" / "google-chrome").string());
  }
  {
    ScopedEnv env("PATH", path({"p0", "p1"}).c_str());
    EXPECT_EQ(DetectBrowserPath(), (dir / "p1" / "chromium").string());
  }
  ScopedEnv env("PATH", path({"p0"}).c_str());
  EXPECT_EQ(DetectBrowserPath(), "");
}

TEST_F(SelectionTest, AutoDropsStaleUserPathAndFallsBack) {
  writeExecutable(dir / "sys" / "chromium", "exit 0");
  std::filesystem::create_directories(dir / "a-directory");
  struct Case {
    const char* name;
    std::string userPath;
    bool system;
    bool bundled;
    std::string wantPath;
    std::string wantSource;
    std::string wantError;
    std::string userPathAfter;
  } cases[] = {
      {"valid user path wins", fakeBrowserPath(), true, true, fakeBrowserPath(), "user", "",
       fakeBrowserPath()},
      {"deleted user path falls to system", (dir / "gone").string(), true, true,
       (dir / "sys" / "chromium").string(), "system", "", ""},
      {"directory user path falls to bundled", (dir / "a-directory").string(), false, true,
       bundled().string(), "bundled", "", ""},
      {"nothing anywhere", (dir / "gone").string(), false, false, "", "",
       "未检测到浏览器，请下载内置内核或手动指定路径", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(mgr->browserRoot() / "chromium-1321438");
    if (c.bundled) installBundled();
    ScopedEnv env("PATH", path({c.system ? "sys" : "none"}).c_str());
    ASSERT_TRUE(db->SetSetting("browser_path", c.userPath));
    for (const std::string mode : {"auto", "", "Auto", "whatever"}) {
      auto r = mgr->ResolveBrowserPath(mode);
      if (c.wantError.empty()) {
        ASSERT_TRUE(r) << r.error().message;
        EXPECT_EQ(r->path, c.wantPath);
        EXPECT_EQ(r->source, c.wantSource);
      } else {
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message, c.wantError);
      }
    }
    EXPECT_EQ(browser::GetBrowserPath(*db), c.userPathAfter);
  }
}

TEST_F(SelectionTest, SystemAndBundledModesNeverTouchTheUserPath) {
  ASSERT_TRUE(db->SetSetting("browser_path", fakeBrowserPath()));
  ScopedEnv env("PATH", path({"none"}).c_str());
  auto sys = mgr->ResolveBrowserPath("system");
  ASSERT_FALSE(sys);
  EXPECT_EQ(sys.error().message, "未检测到系统 Chrome/Edge");
  auto bun = mgr->ResolveBrowserPath("bundled");
  ASSERT_FALSE(bun);
  EXPECT_EQ(bun.error().message, "内置 Chromium 尚未下载，请先点击「下载内核」");
  EXPECT_EQ(browser::GetBrowserPath(*db), fakeBrowserPath());

  // Stale user path: still neither used nor cleared by these modes.
  ASSERT_TRUE(db->SetSetting("browser_path", (dir / "gone").string()));
  installBundled();
  auto r = mgr->ResolveBrowserPath("bundled");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->source, "bundled");
  EXPECT_FALSE(mgr->ResolveBrowserPath("system"));
  EXPECT_EQ(browser::GetBrowserPath(*db), (dir / "gone").string());
}

TEST_F(SelectionTest, BuiltInBrowserIsAnyEntryAtItsPath) {
  EXPECT_EQ(mgr->bundledPath(), "");
  std::filesystem::create_directories(bundled());  // a directory counts
  EXPECT_EQ(mgr->bundledPath(), bundled().string());
  EXPECT_EQ(mgr->GetBundledBrowserPath(), bundled().string());
  EXPECT_EQ(bundled().filename(), "chrome");
}

TEST_F(SelectionTest, SettingsOperations) {
  EXPECT_EQ(browser::GetBrowserMode(*db), "auto");
  struct ModeCase {
    std::string mode;
    std::string error;
  } modes[] = {{"system", ""},
               {"Auto", "无效的浏览器模式: Auto"},
               {"", "无效的浏览器模式: "},
               {"bundled", ""},
               {"auto ", "无效的浏览器模式: auto "}};
  std::string current = "auto";
  for (const auto& c : modes) {
    SCOPED_TRACE(c.mode);
    auto r = browser::SetBrowserMode(*db, c.mode);
    if (c.error.empty()) {
      ASSERT_TRUE(r);
      current = c.mode;
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message, c.error);
    }
    EXPECT_EQ(browser::GetBrowserMode(*db), current);
  }

  std::filesystem::create_directories(dir / "folder");
  const std::string spaced = (dir / "with space ").string();
  std::ofstream(spaced) << "x";  // not executable: the path is taken as it is
  ASSERT_TRUE(browser::SetBrowserPath(*db, spaced));
  EXPECT_EQ(browser::GetBrowserPath(*db), spaced);
  for (const std::string& bad : {(dir / "folder").string(), (dir / "missing").string()}) {
    auto r = browser::SetBrowserPath(*db, bad);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "路径不存在或不是文件: " + bad);
    EXPECT_EQ(browser::GetBrowserPath(*db), spaced);
  }
  ASSERT_TRUE(browser::SetBrowserPath(*db, ""));
  EXPECT_EQ(browser::GetBrowserPath(*db), "");
}

TEST_F(SelectionTest, VersionProbe) {
  using namespace std::chrono_literals;
  struct Case {
    const char* script;
    std::string want;
  } cases[] = {
      {"echo 'Chromium 156.0.8078.149 '", "Chromium 156.0.8078.149"},
      {"printf '\\n\\t Google Chrome 1.2\\r\\n\\n'; echo noise >&2", "Google Chrome 1.2"},
      {"echo 'x'; exit 1", ""},
      {"echo 'only on stderr' >&2", ""},
      {"echo early; exec sleep 30", ""},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    auto exe = dir / ("v" + std::to_string(++n));
    writeExecutable(exe, std::string("[ \"$1\" = --version ] || exit 9\n") + c.script);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(browser::GetBrowserVersion(exe.string(), 400ms), c.want);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  }
  EXPECT_EQ(browser::GetBrowserVersion(""), "");
  EXPECT_EQ(browser::GetBrowserVersion((dir / "missing").string(), 400ms), "");
}

TEST_F(SelectionTest, ExtensionsTakeAnUnbrandedChromiumWhenTheBuiltInBrowserIsMissing) {
  const std::string debian = "Chromium 156.0.8078.149 built on Debian GNU/Linux 12 (bookworm)";
  const std::string extMessage =
      "镜户配置了插件，需要内置 Chromium 内核。请先在状态栏点击「下载内核」";
  // A browser that answers "--version" with the line and otherwise starts the fake browser,
  // marked with its name so the record tells which one ran.
  auto browser = [&](const std::filesystem::path& at, const std::string& name,
                     const std::string& version) {
    writeExecutable(at, "if [ \"$1\" = --version ]; then " + version + "; fi\nexport PICKED=" +
                            name + "\nexec '" + fakeBrowserPath() + "' \"$@\"");
  };
  struct Case {
    const char* name;
    std::string mode;
    const char* user;    // the user's browser answers "--version" with this; nullptr: none
    const char* system;  // likewise for "chromium" on PATH
    bool bundled;
    std::string picked;  // which browser starts; empty: the start is refused with message
    std::string message;
  } cases[] = {
      {"Debian's Chromium", "auto", nullptr, "echo 'Chromium 156.0.8078.149 built on Debian'",
       false, "system", ""},
      {"bare Chromium line", "auto", nullptr, "echo Chromium", false, "system", ""},
      {"Google Chrome", "auto", nullptr, "echo 'Google Chrome 156.0.8078.149'", false, "",
       extMessage},
      {"Microsoft Edge", "auto", nullptr, "echo 'Microsoft Edge 156.0.3485.54'", false, "",
       extMessage},
      {"lower-case name is not the Chromium line", "auto", nullptr, "echo 'chromium 156'", false,
       "", extMessage},
      {"version on standard error only", "auto", nullptr, "echo 'Chromium 156' >&2", false, "",
       extMessage},
      {"version probe fails", "auto", nullptr, "echo 'Chromium 156'; exit 1", false, "",
       extMessage},
      {"version probe hangs", "auto", nullptr, "exec sleep 30", false, "", extMessage},
      {"user's Chromium first", "auto", "echo 'Chromium 120.0.1'", "echo 'Chromium 156'", false,
       "user", ""},
      {"user's Chrome passed over for the system Chromium", "auto", "echo 'Google Chrome 156'",
       "echo 'Chromium 156'", false, "system", ""},
      {"built-in browser still first", "auto", nullptr, "echo 'Chromium 156'", true, "bundled", ""},
      {"a stored mode of another spelling counts as auto", "Auto", nullptr, "echo 'Chromium 156'",
       false, "system", ""},
      {"system mode keeps refusing", "system", nullptr, "echo 'Chromium 156'", false, "",
       "内核模式为「系统 Chrome」，不支持加载插件。请切换到「自动」或「内置 Chromium」"},
      {"bundled mode keeps needing the built-in browser", "bundled", nullptr, "echo 'Chromium 156'",
       false, "", extMessage},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    forgetRecord();
    const auto root = dir / ("case-" + std::to_string(++n));
    std::filesystem::remove_all(bundled().parent_path());
    if (c.bundled) browser(bundled(), "bundled", "echo '" + debian + "'");
    if (c.system) browser(root / "sys" / "chromium", "system", c.system);
    std::string user;
    if (c.user) {
      user = (root / "user-browser").string();
      browser(user, "user", c.user);
    }
    ASSERT_TRUE(db->SetSetting("browser_path", user));
    ASSERT_TRUE(db->SetSetting("browser_mode", c.mode));
    ScopedEnv env("PATH", (root / "sys").c_str());
    models::Avatar a = avatar("ext-" + std::to_string(n));
    auto started = mgr->Start(a, {"/ext/a", "/ext/b"});
    if (c.picked.empty()) {
      ASSERT_FALSE(started);
      EXPECT_EQ(started.error().message, c.message);
      EXPECT_FALSE(mgr->hasEntry(a.ID));
      EXPECT_FALSE(std::filesystem::exists(recordPath())) << "a browser was started";
      continue;
    }
    ASSERT_TRUE(started) << started.error().message;
    auto rec = record();
    bool picked = false, loads = false;
    for (const auto& e : rec["env"]) picked = picked || e == "PICKED=" + c.picked;
    for (const auto& arg : rec["args"]) loads = loads || arg == "--load-extension=/ext/a,/ext/b";
    EXPECT_TRUE(picked) << rec.dump();
    EXPECT_TRUE(loads) << rec.dump();
    ASSERT_TRUE(mgr->Stop(stored(a.ID)));
  }
}

TEST(UnbrandedChromium, ReadsTheVersionLine) {
  struct Case {
    std::string version;
    bool unbranded;
  } cases[] = {
      {"Chromium 156.0.8078.149 built on Debian GNU/Linux 12 (bookworm)", true},
      {"Chromium 120.0.6099.224 snap", true},
      {"Google Chrome 156.0.8078.149", false},
      {"Google Chrome for Testing 156.0.8078.149", false},
      {"Microsoft Edge 156.0.3485.54", false},
      {"chromium 156", false},
      {"", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(browser::isUnbrandedChromium(c.version), c.unbranded) << c.version;
}

}  // namespace
}  // namespace pluvara::testing
