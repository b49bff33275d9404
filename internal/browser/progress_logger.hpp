#pragma once
// Turns the downloader's report lines into the integers the page shows.

#include <functional>
#include <string>
#include <vector>

#include "internal/browser/downloader.hpp"

namespace pluvara::browser {

struct progressLogger {
  std::function<void(int)> fn;

  // "Progress:" with "NN%" gives NN; with any value not ending in "%" gives -1. Every other
  // line, and a "%" without a number before it, gives nothing.
  void Println(const std::vector<std::string>& items) const;
};

// A report sink that feeds logger.
ReportSink reportTo(progressLogger logger);

}  // namespace pluvara::browser
