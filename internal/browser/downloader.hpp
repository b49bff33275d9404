#pragma once
// Fetches and unpacks one Chromium snapshot build into browserRoot/chromium-<build>.

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "internal/util/error.hpp"

namespace pluvara::browser {

inline constexpr int kBundledBuild = 1321438;

// One report line: a label ("Download:", "Progress:", "Unzip:", "Downloaded:") and its value.
using ReportLine = std::vector<std::string>;
using ReportSink = std::function<void(const ReportLine&)>;

// Base addresses of snapshot mirrors, tried in order; each serves <platform>/<build>/<archive>.
std::vector<std::string> defaultMirrors();

// The downloader's time limits, replaceable so tests need not wait for them.
struct DownloadLimits {
  // Giving up on a mirror that does not accept the connection.
  std::chrono::milliseconds connectTimeout{15'000};
  // Giving up on a transfer that has received nothing for this long (before or during the body).
  std::chrono::milliseconds stallTimeout{60'000};
  // Least time between two "Progress:" lines of one phase; the first of a phase comes at once.
  std::chrono::milliseconds reportInterval{1'000};
};

// Removes the version directory, fetches the archive from the first mirror that serves it,
// unpacks it dropping its single top-level folder, and gives the executable's path. The
// executable appears at its final path only once the whole build is in place. An empty report
// sink reports nothing.
Result<std::filesystem::path> downloadBuild(const std::filesystem::path& root, int build,
                                            const std::vector<std::string>& mirrors,
                                            const ReportSink& report,
                                            const DownloadLimits& limits = {});

}  // namespace pluvara::browser
