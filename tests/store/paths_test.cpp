#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "internal/platform/paths.hpp"
#include "tests/support/temp_dir.hpp"

namespace pluvara::testing {
namespace {

TEST(DataDir, AppDataWinsOverTheHomeDirectory) {
  TempDir dir;
  ScopedEnv home("HOME", (dir / "home").c_str());
  {
    ScopedEnv appdata("APPDATA", (dir / "roaming").c_str());
    EXPECT_EQ(platform::dataDirPath().value(), dir / "roaming" / "pluvara");
  }
  for (const char* unsetOrEmpty : {static_cast<const char*>(nullptr), ""}) {
    ScopedEnv appdata("APPDATA", unsetOrEmpty);
    EXPECT_EQ(platform::dataDirPath().value(), dir / "home" / "AppData" / "Roaming" / "pluvara");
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
