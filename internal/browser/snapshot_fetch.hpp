#pragma once
// Streams one snapshot archive from one address into a file, reporting the transfer.

#include <expected>
#include <filesystem>
#include <string>

#include "internal/browser/downloader.hpp"
#include "internal/util/error.hpp"

namespace pluvara::browser {

struct FetchFailure {
  Error error;
  // The transfer phase had begun (its first "Progress:" line was reported), so another
  // mirror must not start the phase over.
  bool started = false;
};

// Writes the body at url to dest (replacing it). The body must look like a ZIP archive and
// arrive whole: a declared length that is not met, a broken chunked body, an error status or a
// stall each fail.
std::expected<void, FetchFailure> fetchArchive(const std::string& url,
                                               const std::filesystem::path& dest,
                                               const ReportSink& report,
                                               const DownloadLimits& limits);

}  // namespace pluvara::browser
