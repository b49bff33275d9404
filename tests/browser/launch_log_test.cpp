/*
 * Tests lastWords, which reduces browser output to its last two non-blank lines joined by one
 * space, and lastWordsOfFile, which does the same for a log file. Blank lines and carriage returns
 * are dropped. A leading bracketed Chromium log prefix is removed while other bracketed text
 * stays. Long text is cut with an ellipsis, and a missing file yields the empty text.
 */
#include <gtest/gtest.h>

#include "internal/browser/launch_log.hpp"
#include "tests/support/files.hpp"
#include "tests/support/temp_dir.hpp"

namespace pluvara::testing {
namespace {

using browser::lastWords;

TEST(LaunchLog, LastWordsAreTheLastTwoLinesThatSaySomething) {
  struct Case {
    const char* name;
    std::string log;
    std::string want;
  } cases[] = {
      {"empty", "", ""},
      {"only blank lines", "\n  \r\n\t\n", ""},
      {"one line", "Opening in existing browser session.\n",
       "Opening in existing browser session."},
      {"last two of many, blank and CR lines skipped",
       "first\nsecond\r\n\nthird\r\n   \nfourth\n\n", "third fourth"},
      {"Chromium's prefix goes",
       "[1:1:1216/192639.582077:ERROR:content/browser/zygote_host/zygote_host_impl_linux.cc:103] "
       "Running as root without --no-sandbox is not supported.\n",
       "Running as root without --no-sandbox is not supported."},
      {"a bracketed sentence stays", "[note] the profile is locked\n",
       "[note] the profile is locked"},
      {"no newline at the end", "a\nb", "a b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(lastWords(c.log), c.want);
  }
}

// The line has 290 ASCII characters followed by twenty three-byte characters. The result keeps the
// 290 x's and ten of the twenty before the ellipsis. The second argument is the limit, and text
// exactly at it, such as abc with 3, gets no ellipsis.
TEST(LaunchLog, LongWordsAreCutOnACharacterBoundary) {
  std::string line(290, 'x');
  for (int i = 0; i < 20; ++i) line += "错";
  const std::string words = lastWords(line + "\n");
  EXPECT_EQ(words, std::string(290, 'x') + "错错错错错错错错错错…");
  EXPECT_EQ(lastWords("abcdef", 3), "abc…");
  EXPECT_EQ(lastWords("abc", 3), "abc");
}

// Writes 20000 noise lines followed by the cause. The result must be the last noise line plus the
// cause, and a missing file must give the empty text rather than an error.
TEST(LaunchLog, OnlyTheEndOfALongFileIsRead) {
  TempDir dir;
  const auto log = dir / "browser.log";
  {
    // The stream closes at the end of this block, so the file is complete before it is read.
    std::ofstream out(log);
    for (int i = 0; i < 20000; ++i) out << "noise line " << i << "\n";
    out << "the cause\n";
  }
  EXPECT_EQ(browser::lastWordsOfFile(log), "noise line 19999 the cause");
  EXPECT_EQ(browser::lastWordsOfFile(dir / "missing.log"), "");
}

}  // namespace
}  // namespace pluvara::testing
