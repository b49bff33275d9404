#pragma once

#include <filesystem>

#include "internal/util/error.hpp"

namespace pluvara::platform {

// The current user's home directory (HOME, else the password database).
Result<std::filesystem::path> homeDir();

// APPDATA joined with "pluvara" when APPDATA is set and not empty, else
// home/AppData/Roaming/pluvara. The home directory is looked up in every case.
Result<std::filesystem::path> dataDirPath();

// Creates dir with missing parents, mode 0755; an existing directory is fine, a file is not.
Status makeDirs(const std::filesystem::path& dir);

}  // namespace pluvara::platform
