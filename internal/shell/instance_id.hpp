#pragma once
// The desktop session knows one running window per application ID. Deriving the ID from the
// data directory makes a second start on the same directory reach the open window, while
// windows on different directories run side by side.

#include <filesystem>
#include <string>

namespace pluvara::shell {

// The base ID, also the name of the desktop entry, the icon and the metainfo.
inline constexpr const char* kBaseApplicationId = "io.github.pluvara.Pluvara";

// kBaseApplicationId + ".d" + 16 hex digits of a hash of the directory's path: a valid D-Bus
// name element whatever the path holds. Give it the canonical path, so two spellings of one
// directory agree.
std::string applicationId(const std::filesystem::path& dataDir);

}  // namespace pluvara::shell
