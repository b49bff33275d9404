#include "internal/shell/page_fonts.hpp"

#include <fontconfig/fontconfig.h>

#include <memory>

namespace pluvara::shell {

namespace {

struct PatternDeleter {
  void operator()(FcPattern* p) const { FcPatternDestroy(p); }
};
struct ObjectSetDeleter {
  void operator()(FcObjectSet* s) const { FcObjectSetDestroy(s); }
};
struct FontSetDeleter {
  void operator()(FcFontSet* s) const { FcFontSetDestroy(s); }
};

bool installed(const std::string& family) {
  std::unique_ptr<FcPattern, PatternDeleter> pattern(FcPatternCreate());
  std::unique_ptr<FcObjectSet, ObjectSetDeleter> fields(FcObjectSetBuild(FC_FAMILY, nullptr));
  if (!pattern || !fields) return false;
  FcPatternAddString(pattern.get(), FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
  std::unique_ptr<FcFontSet, FontSetDeleter> fonts(
      FcFontList(nullptr, pattern.get(), fields.get()));
  return fonts && fonts->nfont > 0;
}

}  // namespace

std::vector<std::string> installedFamilies(const std::vector<std::string>& wanted) {
  std::vector<std::string> found;
  for (const auto& family : wanted)
    if (!family.empty() && installed(family)) found.push_back(family);
  return found;
}

std::string fontStyleSheet(const std::vector<std::string>& families) {
  std::string list;
  for (const auto& family : families) {
    if (family.find_first_of("\"\\\n\r") != std::string::npos) continue;
    list += '"' + family + "\", ";
  }
  return ":root { --ui-fonts: " + list + "sans-serif; }";
}

}  // namespace pluvara::shell
