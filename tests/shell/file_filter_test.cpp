// The dialog's patterns, run through GTK's own matcher: GTK compares case-sensitively, so the
// shell must widen them for "EXT.ZIP" to be offered.

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include "internal/shell/messages.hpp"

namespace pluvara::shell {
namespace {

bool offered(const char* pattern, const char* name) {
  GtkFileFilter* filter = gtk_file_filter_new();
  g_object_ref_sink(filter);
  gtk_file_filter_add_pattern(filter, caselessPattern(pattern).c_str());
  GtkFileFilterInfo info{};
  info.contains = GTK_FILE_FILTER_DISPLAY_NAME;
  info.display_name = name;
  const bool ok = gtk_file_filter_filter(filter, &info);
  g_object_unref(filter);
  return ok;
}

TEST(FileFilter, ZipPatternTakesEveryCaseAndNothingElse) {
  struct Case {
    const char* name;
    bool offered;
  } cases[] = {
      {"ext.zip", true},      {"EXT.ZIP", true},   {"Ext.Zip", true}, {"a.b.zIp", true},
      {"ext.zip.txt", false}, {"ext.zipx", false}, {"extzip", false}, {"ext.rar", false},
  };
  for (const auto& c : cases) EXPECT_EQ(offered("*.zip", c.name), c.offered) << c.name;
}

TEST(FileFilter, ExecutablePatternTakesUpperCase) {
  EXPECT_TRUE(offered("*.exe", "CHROME.EXE"));
  EXPECT_TRUE(offered("*.exe", "chrome.exe"));
  EXPECT_FALSE(offered("*.exe", "chrome"));
}

}  // namespace
}  // namespace pluvara::shell
