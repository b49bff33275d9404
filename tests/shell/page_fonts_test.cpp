#include "internal/shell/page_fonts.hpp"

#include <fontconfig/fontconfig.h>
#include <gtest/gtest.h>

namespace pluvara::shell {
namespace {

// fontconfig keeps its configuration for the life of the process; released at the end, so that
// the leak checker of the sanitizer build reports only what is ours.
struct ReleaseFontconfig : ::testing::Environment {
  void TearDown() override { FcFini(); }
};
const auto* const kReleaseFontconfig = ::testing::AddGlobalTestEnvironment(new ReleaseFontconfig);

// The fonts the setup installs are found by name and kept in the page's order; the names of
// other systems' fonts and CSS keywords are not.
TEST(PageFonts, KeepsOnlyFamiliesThisSystemHas) {
  const std::vector<std::string> wanted = {"-apple-system",    "Noto Sans CJK SC", "Segoe UI", "",
                                           "Noto Color Emoji", "Microsoft YaHei"};
  EXPECT_EQ(installedFamilies(wanted),
            (std::vector<std::string>{"Noto Sans CJK SC", "Noto Color Emoji"}));
  EXPECT_TRUE(installedFamilies({"BlinkMacSystemFont", "PingFang SC"}).empty());
}

TEST(PageFonts, StyleSheetEndsInTheGenericFamilyAndQuotesEachName) {
  EXPECT_EQ(fontStyleSheet({}), ":root { --ui-fonts: sans-serif; }");
  EXPECT_EQ(fontStyleSheet({"Noto Sans CJK SC", "a\"b", "c\\d", "DejaVu Sans"}),
            R"(:root { --ui-fonts: "Noto Sans CJK SC", "DejaVu Sans", sans-serif; })");
}

}  // namespace
}  // namespace pluvara::shell
