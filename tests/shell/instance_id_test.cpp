#include "internal/shell/instance_id.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <set>
#include <string>

namespace pluvara::testing {
namespace {

// GLib refuses an invalid ID outright, so every directory must give a valid one.
TEST(ApplicationId, ValidForAnyPathAndDistinctPerDirectory) {
  const std::string base = shell::kBaseApplicationId;
  std::set<std::string> seen;
  for (const char* dir :
       {"/home/u/.local/share/pluvara", "/home/u/.local/share/pluvara2", "/tmp/数据 目录/pluvara",
        "/a/b/c/../pluvara", "/", "", "/home/u/AppData/Roaming/pluvara"}) {
    const auto id = shell::applicationId(dir);
    EXPECT_TRUE(g_application_id_is_valid(id.c_str())) << id;
    EXPECT_EQ(id.rfind(base + ".d", 0), 0u) << id;
    EXPECT_TRUE(seen.insert(id).second) << "same ID for two directories: " << dir;
    EXPECT_EQ(id, shell::applicationId(dir)) << "the ID must not change between runs";
  }
}

}  // namespace
}  // namespace pluvara::testing
