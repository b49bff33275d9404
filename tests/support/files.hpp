#pragma once
// Small file helpers the fixtures share: reading a whole file and writing a shell script.

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace pluvara::testing {

inline std::string readText(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void writeExecutable(const std::filesystem::path& p, const std::string& script) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p) << "#!/bin/sh\n" << script << "\n";
  std::filesystem::permissions(p, std::filesystem::perms::owner_all |
                                      std::filesystem::perms::group_read |
                                      std::filesystem::perms::others_read);
}

}  // namespace pluvara::testing
