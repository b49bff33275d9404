#include "internal/browser/progress_logger.hpp"

#include <gtest/gtest.h>

#include <optional>

namespace pluvara::browser {
namespace {

TEST(ProgressLoggerTest, TurnsProgressLinesIntoIntegers) {
  struct Case {
    std::vector<std::string> line;
    std::optional<int> value;  // absent: nothing is emitted
  };
  const Case cases[] = {
      {{"Progress:", "42%"}, 42},
      {{"Progress:", "05%"}, 5},
      {{"Progress:", "00%"}, 0},
      {{"Progress:", "100%"}, 100},
      {{"Progress:", "  7 % "}, 7},
      {{"Progress:", "+12%"}, 12},
      {{"Progress:", "-3%"}, -3},
      {{"Progress:", "12abc%"}, 12},
      {{"Progress:", "12.5%"}, 12},
      {{"Progress:", "152.345MB"}, -1},
      {{"Progress:", "0.000MB"}, -1},
      {{"Progress:", "whatever"}, -1},
      {{"Progress:", ""}, -1},
      {{"Progress:", "%"}, std::nullopt},
      {{"Progress:", " % "}, std::nullopt},
      {{"Progress:", "abc%"}, std::nullopt},
      {{"Progress:", "-%"}, std::nullopt},
      {{"Progress:", "99999999999%"}, std::nullopt},
      {{"Progress:", "42%", "extra"}, 42},
      {{"Download:", "https://example.test/chrome-linux.zip"}, std::nullopt},
      {{"Unzip:", "50%"}, std::nullopt},
      {{"Downloaded:", "/data/browser/chromium-1321438"}, std::nullopt},
      {{"progress:", "42%"}, std::nullopt},
      {{"Progress:"}, std::nullopt},
      {{}, std::nullopt},
  };
  for (const auto& c : cases) {
    std::vector<int> got;
    progressLogger logger{[&](int v) { got.push_back(v); }};
    logger.Println(c.line);
    const std::vector<int> expected = c.value ? std::vector<int>{*c.value} : std::vector<int>{};
    EXPECT_EQ(got, expected) << (c.line.size() > 1 ? c.line[1] : "(short line)");
  }
}

}  // namespace
}  // namespace pluvara::browser
