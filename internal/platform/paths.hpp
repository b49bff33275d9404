#pragma once

#include <filesystem>
#include <string>

#include "internal/util/error.hpp"

namespace pluvara::platform {

// The current user's home directory (HOME, else the password database).
Result<std::filesystem::path> homeDir();

// Which rule placed the data directory; --help names it.
enum class DataDirSource {
  AppData,      // $APPDATA/pluvara
  XdgDataHome,  // $XDG_DATA_HOME/pluvara
  LocalShare,   // ~/.local/share/pluvara (XDG_DATA_HOME unset, empty or relative)
  Legacy,       // ~/AppData/Roaming/pluvara, kept because it already holds the data
};

struct DataDirChoice {
  std::filesystem::path dir;
  DataDirSource source = DataDirSource::AppData;
};

// What the choice depends on besides the files already on disk.
struct DataDirInputs {
  std::string appdata;      // APPDATA, empty when unset
  std::string xdgDataHome;  // XDG_DATA_HOME, empty when unset
  std::filesystem::path home;
};

// APPDATA joined with "pluvara" when APPDATA is not empty. Otherwise the XDG data home joined
// with "pluvara", unless the directory earlier versions used (home/AppData/Roaming/pluvara)
// holds a data.db and the XDG place does not: then that one stays in use, so nobody's data
// seems to vanish after an update. Reads the disk only to look for the two data.db files.
DataDirChoice chooseDataDir(const DataDirInputs& in);

// chooseDataDir on this process's environment. The home directory is looked up in every case,
// so a missing one fails even when APPDATA is set.
Result<DataDirChoice> findDataDir();
Result<std::filesystem::path> dataDirPath();

// Creates dir with missing parents, mode 0755; an existing directory is fine, a file is not.
Status makeDirs(const std::filesystem::path& dir);

}  // namespace pluvara::platform
