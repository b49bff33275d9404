#pragma once

#include <cstdint>
#include <string>

namespace pluvara::models {

// One imported extension. IconBase64 is filled only when extensions are listed for the page.
struct Plugin {
  std::string ID;
  std::string Name;
  std::string Version;
  std::string Description;
  std::string IconBase64;
  std::string DirPath;
  std::string SourceZip;
  std::int64_t CreatedAt = 0;

  bool operator==(const Plugin&) const = default;
};

}  // namespace pluvara::models
