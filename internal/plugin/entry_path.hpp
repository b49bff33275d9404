#pragma once
// Where an archive entry may land: names are cleaned lexically with "/" and "\" both as
// separators, so an archive made on any system resolves the same way everywhere.

#include <filesystem>
#include <string>
#include <string_view>

#include "internal/util/error.hpp"

namespace pluvara::plugin {

// The cleaned relative form of an entry name with "/" between elements: "." and empty elements
// dropped, ".." cancelling the element before it. A leading separator is dropped, and ".."
// elements directly after it with it, as at a root. "" stands for the destination itself.
std::string cleanEntryName(std::string_view name);

// A drive letter followed by a separator, or two leading separators (network and device paths).
bool isAbsoluteEntryName(std::string_view name);

// dest joined with the cleaned name, or "非法路径: %s" / "非法路径（越界）: %s" with the stored
// name for a name that is absolute, leaves dest or names dest itself.
Result<std::filesystem::path> entryTarget(const std::filesystem::path& dest,
                                          std::string_view storedName);

}  // namespace pluvara::plugin
