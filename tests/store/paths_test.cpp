#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "internal/platform/paths.hpp"
#include "tests/support/temp_dir.hpp"

namespace pluvara::testing {
namespace {

namespace fs = std::filesystem;
using platform::DataDirSource;

TEST(DataDir, AppDataWinsOverTheHomeDirectory) {
  TempDir dir;
  ScopedEnv home("HOME", (dir / "home").c_str());
  ScopedEnv xdg("XDG_DATA_HOME", nullptr);
  {
    ScopedEnv appdata("APPDATA", (dir / "roaming").c_str());
    EXPECT_EQ(platform::dataDirPath().value(), dir / "roaming" / "pluvara");
  }
  for (const char* unsetOrEmpty : {static_cast<const char*>(nullptr), ""}) {
    ScopedEnv appdata("APPDATA", unsetOrEmpty);
    EXPECT_EQ(platform::dataDirPath().value(), dir / "home" / ".local" / "share" / "pluvara");
  }
  ScopedEnv appdata("APPDATA", nullptr);
  ScopedEnv xdgSet("XDG_DATA_HOME", (dir / "xdg").c_str());
  const auto found = platform::findDataDir();
  ASSERT_TRUE(found);
  EXPECT_EQ(found->dir, dir / "xdg" / "pluvara");
  EXPECT_EQ(found->source, DataDirSource::XdgDataHome);
}

// Every place is a fresh home directory; "db:" marks where a data.db already exists.
TEST(DataDir, ChoiceFollowsTheEnvironmentAndWhereDataAlreadyIs) {
  struct Case {
    const char* name;
    bool appdata;
    const char* xdg;  // "" unset, "abs" an absolute directory, else taken as written
    std::vector<std::string> existingDbs;  // "legacy", "xdg", "localshare"
    std::string want;                      // "appdata", "xdg", "localshare", "legacy"
    DataDirSource source;
  };
  const std::vector<Case> cases = {
      {"APPDATA set, legacy data ignored",
       true,
       "abs",
       {"legacy"},
       "appdata",
       DataDirSource::AppData},
      {"XDG_DATA_HOME set", false, "abs", {}, "xdg", DataDirSource::XdgDataHome},
      {"XDG_DATA_HOME unset", false, "", {}, "localshare", DataDirSource::LocalShare},
      {"relative XDG_DATA_HOME is ignored",
       false,
       "rel/data",
       {},
       "localshare",
       DataDirSource::LocalShare},
      {"legacy data kept, XDG unset", false, "", {"legacy"}, "legacy", DataDirSource::Legacy},
      {"legacy data kept, XDG set", false, "abs", {"legacy"}, "legacy", DataDirSource::Legacy},
      {"legacy folder without data.db",
       false,
       "",
       {"legacy-empty"},
       "localshare",
       DataDirSource::LocalShare},
      {"new place has data too",
       false,
       "",
       {"legacy", "localshare"},
       "localshare",
       DataDirSource::LocalShare},
      {"new XDG place has data too",
       false,
       "abs",
       {"legacy", "xdg"},
       "xdg",
       DataDirSource::XdgDataHome},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const fs::path home = dir / "home";
    const std::map<std::string, fs::path> places = {
        {"appdata", dir / "appdata" / "pluvara"},
        {"xdg", dir / "xdg" / "pluvara"},
        {"localshare", home / ".local" / "share" / "pluvara"},
        {"legacy", home / "AppData" / "Roaming" / "pluvara"},
    };
    for (const auto& where : c.existingDbs) {
      if (where == "legacy-empty") {
        fs::create_directories(places.at("legacy"));
        continue;
      }
      fs::create_directories(places.at(where));
      std::ofstream(places.at(where) / "data.db") << "x";
    }
    const std::string xdg = std::string(c.xdg) == "abs" ? (dir / "xdg").string() : c.xdg;
    const auto got = platform::chooseDataDir(
        {c.appdata ? (dir / "appdata").string() : std::string(), xdg, home});
    EXPECT_EQ(got.dir, places.at(c.want)) << c.name;
    EXPECT_EQ(got.source, c.source) << c.name;
  }
}

TEST(DataDir, MakeDirsCreatesParentsWith0755AndRefusesAFile) {
  TempDir dir;
  auto target = dir / "a" / "b" / "pluvara";
  ASSERT_TRUE(platform::makeDirs(target));
  ASSERT_TRUE(platform::makeDirs(target));  // existing is fine
  struct stat st {};
  ASSERT_EQ(stat((dir / "a").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);

  std::ofstream(dir / "file") << "x";
  auto s = platform::makeDirs(dir / "file");
  ASSERT_FALSE(s);
  EXPECT_NE(s.error().message.find("不是目录"), std::string::npos) << s.error().message;
  EXPECT_FALSE(platform::makeDirs(dir / "file" / "below"));
}

}  // namespace
}  // namespace pluvara::testing
