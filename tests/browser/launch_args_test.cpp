/*
 * Checks how a window size is read and how it reaches the browser. parseWindowSize accepts two
 * positive decimal numbers separated by x, X, × or a comma, with blanks allowed around them, and
 * refuses everything else. launchArgs turns an accepted size into one width,height switch and
 * leaves the switch out when the text cannot be read.
 */
#include <gtest/gtest.h>

#include "internal/browser/launch_args.hpp"

namespace pluvara::browser {
namespace {

// Each refused row tests one rule. 32767 is accepted and 32768 is not, so is the eleven-digit
// value. Zero and signed numbers fail. Blanks may surround the separator but may not split a
// number. Only ASCII digits count.
TEST(WindowSize, ParsesTheFormsUsersWriteAndRefusesTheRest) {
  struct Case {
    std::string in;
    std::optional<WindowSize> out;
  } cases[] = {
      {"1280x800", WindowSize{1280, 800}},
      {"1280X800", WindowSize{1280, 800}},
      {"1280×800", WindowSize{1280, 800}},
      {"1280,800", WindowSize{1280, 800}},
      {"  1920 x 1080\t", WindowSize{1920, 1080}},
      {"1 , 1", WindowSize{1, 1}},
      {"32767x32767", WindowSize{32767, 32767}},
      {"", std::nullopt},
      {"1280", std::nullopt},
      {"1280x", std::nullopt},
      {"x800", std::nullopt},
      {"0x800", std::nullopt},
      {"1280x0", std::nullopt},
      {"-1280x800", std::nullopt},
      {"+1280x800", std::nullopt},
      {"32768x800", std::nullopt},
      {"99999999999x800", std::nullopt},
      {"12 80x800", std::nullopt},
      {"1280x800x600", std::nullopt},
      {"1280,800,1", std::nullopt},
      {"1280.5x800", std::nullopt},
      {"１２８０x800", std::nullopt},  // full-width digits
      {"1280;800", std::nullopt},
      {"big", std::nullopt},
  };
  // The streamed text names the failing row, quoted so that leading and trailing blanks show.
  for (const auto& c : cases) EXPECT_EQ(parseWindowSize(c.in), c.out) << "'" << c.in << "'";
}

// Only the arguments that start with --window-size are collected. An empty vector therefore means
// the switch was left out, as for 1280*800 or an empty resolution.
TEST(WindowSize, ReachesTheBrowserAsWidthCommaHeightOrNotAtAll) {
  struct Case {
    std::string resolution;
    std::vector<std::string> sizeArgs;
  } cases[] = {
      {"1280x800", {"--window-size=1280,800"}},
      {" 1024 × 768 ", {"--window-size=1024,768"}},
      {"1280,800", {"--window-size=1280,800"}},
      {"1280*800", {}},
      {"", {}},
  };
  for (const auto& c : cases) {
    models::Avatar a;
    a.Resolution = c.resolution;
    std::vector<std::string> sizeArgs;
    for (const auto& arg : launchArgs(a, "/p", 20000, {}))
      if (arg.starts_with("--window-size")) sizeArgs.push_back(arg);
    EXPECT_EQ(sizeArgs, c.sizeArgs) << c.resolution;
  }
}

}  // namespace
}  // namespace pluvara::browser
