#include "internal/shell/instance_id.hpp"

#include <cstdint>
#include <cstdio>

namespace pluvara::shell {

std::string applicationId(const std::filesystem::path& dataDir) {
  // FNV-1a: stable across builds and machines, unlike std::hash, and spread well enough for
  // the handful of directories one user runs.
  std::uint64_t h = 14695981039346656037ull;
  for (unsigned char c : dataDir.native()) {
    h ^= c;
    h *= 1099511628211ull;
  }
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(h));
  return std::string(kBaseApplicationId) + ".d" + hex;
}

}  // namespace pluvara::shell
