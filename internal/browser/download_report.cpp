#include "internal/browser/download_report.hpp"

#include <cstdio>

namespace pluvara::browser {

std::string percentText(std::uint64_t done, std::uint64_t total) {
  std::uint64_t percent = 0;
  if (total > 0) percent = done >= total ? 100 : done * 100 / total;
  char text[16];
  std::snprintf(text, sizeof text, "%02u%%", static_cast<unsigned>(percent));
  return text;
}

std::string megabyteText(std::uint64_t bytes) {
  char text[48];
  std::snprintf(text, sizeof text, "%.3fMB", static_cast<double>(bytes) / (1024.0 * 1024.0));
  return text;
}

}  // namespace pluvara::browser
