#pragma once
// Unpacks a snapshot archive whose entries all sit in one top-level folder.

#include <chrono>
#include <filesystem>
#include <string>

#include "internal/browser/downloader.hpp"
#include "internal/util/error.hpp"

namespace pluvara::browser {

// Whether an entry name stays inside the folder it is unpacked into: no "..", no absolute
// path, no drive letter, no backslash.
bool entryNameIsSafe(const std::string& name);

// Unpacks archive into dest (created here), dropping the archive's single top-level folder and
// keeping the permission bits recorded for Unix. Fails before writing anything when an entry
// name is unsafe, the layout has not exactly one top-level folder, or the folder lacks the file
// executable. Reports "Progress:" against the summed uncompressed sizes.
Status unpackSnapshot(const std::filesystem::path& archive, const std::filesystem::path& dest,
                      const std::string& executable, const ReportSink& report,
                      std::chrono::milliseconds reportInterval);

}  // namespace pluvara::browser
