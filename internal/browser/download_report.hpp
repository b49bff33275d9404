#pragma once
// Pieces shared by the two phases of a download: pacing and wording of "Progress:" lines.

#include <chrono>
#include <cstdint>
#include <string>

namespace pluvara::browser {

// Lets a phase report at once, then at most once per interval.
class ReportThrottle {
 public:
  explicit ReportThrottle(std::chrono::steady_clock::duration interval) : interval_(interval) {}

  bool due() {
    const auto now = std::chrono::steady_clock::now();
    if (reported_ && now - last_ < interval_) return false;
    reported_ = true;
    last_ = now;
    return true;
  }

 private:
  std::chrono::steady_clock::duration interval_;
  std::chrono::steady_clock::time_point last_{};
  bool reported_ = false;
};

// Share of total as a whole percentage with at least two digits: "07%", "100%".
std::string percentText(std::uint64_t done, std::uint64_t total);

// An amount in mebibytes with three decimals: "1.500MB".
std::string megabyteText(std::uint64_t bytes);

}  // namespace pluvara::browser
