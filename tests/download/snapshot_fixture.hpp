#pragma once
// Snapshot archives built with libzip for the download tests.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace pluvara::testing {

struct ZipEntry {
  std::string name;  // as stored; a trailing '/' makes a directory
  std::string data;
  std::optional<std::uint32_t> unixMode;  // type and permission bits, e.g. 0100755
};

// The bytes of a ZIP archive holding entries in their order.
std::string makeZip(const std::vector<ZipEntry>& entries);

// A small build in the snapshot's layout: chrome-linux/ holding the executable script "chrome"
// (0755), a helper binary "chrome_crashpad_handler" (0755, ~300 KiB of incompressible bytes so
// the transfer arrives in many pieces) and data files (0644), one of them in a subfolder.
std::vector<ZipEntry> snapshotEntries();

}  // namespace pluvara::testing
