#include "internal/plugin/entry_path.hpp"

#include <vector>

namespace pluvara::plugin {

namespace {

bool isSeparator(char c) {
  return c == '/' || c == '\\';
}

bool isDrive(std::string_view s) {
  return s.size() == 2 && s[1] == ':' &&
         ((s[0] >= 'A' && s[0] <= 'Z') || (s[0] >= 'a' && s[0] <= 'z'));
}

struct Cleaned {
  bool rooted = false;
  std::vector<std::string_view> parts;
};

Cleaned clean(std::string_view name) {
  Cleaned c;
  c.rooted = !name.empty() && isSeparator(name.front());
  std::size_t i = 0;
  while (i < name.size()) {
    while (i < name.size() && isSeparator(name[i])) ++i;
    std::size_t start = i;
    while (i < name.size() && !isSeparator(name[i])) ++i;
    std::string_view part = name.substr(start, i - start);
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!c.parts.empty() && c.parts.back() != "..") {
        c.parts.pop_back();
      } else if (!c.rooted) {
        c.parts.push_back(part);
      }
      continue;
    }
    c.parts.push_back(part);
  }
  return c;
}

}  // namespace

std::string cleanEntryName(std::string_view name) {
  std::string out;
  for (auto part : clean(name).parts) {
    if (!out.empty()) out += '/';
    out += part;
  }
  return out;
}

bool isAbsoluteEntryName(std::string_view name) {
  if (name.size() >= 2 && isSeparator(name[0]) && isSeparator(name[1])) return true;
  // Judged on the cleaned form too, so "./C:/x" cannot hide a drive behind a dot element.
  Cleaned c = clean(name);
  if (c.rooted || c.parts.empty() || !isDrive(c.parts.front())) return false;
  if (c.parts.size() > 1) return true;
  // "C:/" alone: the separator after the drive was dropped by cleaning.
  std::size_t at = name.find(c.parts.front());
  return at != std::string_view::npos && at + 2 < name.size() && isSeparator(name[at + 2]);
}

Result<std::filesystem::path> entryTarget(const std::filesystem::path& dest,
                                          std::string_view storedName) {
  if (isAbsoluteEntryName(storedName)) return fail("非法路径: " + std::string(storedName));
  const std::string base = dest.lexically_normal().string();
  std::string target = base;
  if (target.empty() || target.back() != '/') target += '/';
  const std::string prefix = target;
  target += cleanEntryName(storedName);
  std::string normal = std::filesystem::path(target).lexically_normal().string();
  if (normal.size() <= prefix.size() || normal.compare(0, prefix.size(), prefix) != 0) {
    return fail("非法路径（越界）: " + std::string(storedName));
  }
  return std::filesystem::path(normal);
}

}  // namespace pluvara::plugin
