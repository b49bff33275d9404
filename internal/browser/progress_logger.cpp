#include "internal/browser/progress_logger.hpp"

#include <charconv>
#include <climits>
#include <string_view>

namespace pluvara::browser {
namespace {

std::string_view trimmed(std::string_view s) {
  constexpr std::string_view kSpace = " \t\n\v\f\r";
  const size_t first = s.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  const size_t last = s.find_last_not_of(kSpace);
  return s.substr(first, last - first + 1);
}

// An optional sign and digits at the start of s; what follows them does not matter.
bool leadingInteger(std::string_view s, int& value) {
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  if (s.empty() || s.front() < '0' || s.front() > '9') return false;
  long long magnitude = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), magnitude);
  (void)end;
  if (ec != std::errc()) return false;
  const long long signedValue = negative ? -magnitude : magnitude;
  if (signedValue < INT_MIN || signedValue > INT_MAX) return false;
  value = static_cast<int>(signedValue);
  return true;
}

}  // namespace

void progressLogger::Println(const std::vector<std::string>& items) const {
  if (items.size() < 2 || items[0] != "Progress:" || !fn) return;
  std::string_view value = trimmed(items[1]);
  if (!value.ends_with('%')) {
    fn(-1);
    return;
  }
  value.remove_suffix(1);
  if (int percent = 0; leadingInteger(trimmed(value), percent)) fn(percent);
}

ReportSink reportTo(progressLogger logger) {
  return [logger = std::move(logger)](const ReportLine& line) { logger.Println(line); };
}

}  // namespace pluvara::browser
