#include <gtest/gtest.h>

#include "internal/plugin/entry_path.hpp"

namespace pluvara::plugin {
namespace {

struct Case {
  const char* name;
  const char* target;  // relative to dest; nullptr when refused
  const char* error;   // message prefix when refused
};

TEST(EntryPath, ResolvesBelowDestOrRefuses) {
  const Case cases[] = {
      {"manifest.json", "manifest.json", nullptr},
      {"a/b/c.js", "a/b/c.js", nullptr},
      {"a\\b\\c.js", "a/b/c.js", nullptr},
      {"./a//b/./c", "a/b/c", nullptr},
      {"a/x/../b", "a/b", nullptr},
      {"/etc/x", "etc/x", nullptr},  // one leading separator: no drive, stays below dest
      {"\\x", "x", nullptr},
      {"/../x", "x", nullptr},  // ".." cannot climb above a root
      {"C:x", "C:x", nullptr},  // drive-relative without separator is a plain name here
      {"../evil.js", nullptr, "非法路径（越界）: ../evil.js"},
      {"..\\evil.js", nullptr, "非法路径（越界）: ..\\evil.js"},
      {"a/../../b", nullptr, "非法路径（越界）: a/../../b"},
      {".", nullptr, "非法路径（越界）: ."},
      {"a/..", nullptr, "非法路径（越界）: a/.."},
      {"", nullptr, "非法路径（越界）: "},
      {"..", nullptr, "非法路径（越界）: .."},
      {"C:\\x", nullptr, "非法路径: C:\\x"},
      {"C:/x", nullptr, "非法路径: C:/x"},
      {"c:/", nullptr, "非法路径: c:/"},
      {"./C:/x", nullptr, "非法路径: ./C:/x"},
      {"\\\\server\\share\\x", nullptr, "非法路径: \\\\server\\share\\x"},
      {"//x", nullptr, "非法路径: //x"},
      {"/\\x", nullptr, "非法路径: /\\x"},
  };
  const std::filesystem::path dest = "/data/extensions/id";
  for (const auto& c : cases) {
    auto got = entryTarget(dest, c.name);
    if (c.target) {
      ASSERT_TRUE(got) << c.name << ": " << got.error().message;
      EXPECT_EQ(*got, dest / c.target) << c.name;
    } else {
      ASSERT_FALSE(got) << c.name << " gave " << got->string();
      EXPECT_EQ(got.error().message, c.error);
    }
  }
}

}  // namespace
}  // namespace pluvara::plugin
