#include "internal/platform/paths.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>

namespace pluvara::platform {

namespace fs = std::filesystem;

Result<fs::path> homeDir() {
  if (const char* home = std::getenv("HOME"); home && *home) return fs::path(home);
  struct passwd pw {};
  struct passwd* found = nullptr;
  std::string buffer(16384, '\0');
  if (getpwuid_r(getuid(), &pw, buffer.data(), buffer.size(), &found) == 0 && found &&
      found->pw_dir && *found->pw_dir) {
    return fs::path(found->pw_dir);
  }
  return fail("无法确定用户主目录");
}

DataDirChoice chooseDataDir(const DataDirInputs& in) {
  if (!in.appdata.empty()) return {fs::path(in.appdata) / "pluvara", DataDirSource::AppData};
  // The XDG base directory rules ignore a relative XDG_DATA_HOME.
  const fs::path xdg(in.xdgDataHome);
  DataDirChoice chosen =
      xdg.is_absolute()
          ? DataDirChoice{xdg / "pluvara", DataDirSource::XdgDataHome}
          : DataDirChoice{in.home / ".local" / "share" / "pluvara", DataDirSource::LocalShare};
  const fs::path legacy = in.home / "AppData" / "Roaming" / "pluvara";
  std::error_code ec;
  if (!fs::exists(chosen.dir / "data.db", ec) && fs::exists(legacy / "data.db", ec)) {
    return {legacy, DataDirSource::Legacy};
  }
  return chosen;
}

Result<DataDirChoice> findDataDir() {
  auto home = homeDir();
  if (!home) return std::unexpected(home.error());
  const char* appdata = std::getenv("APPDATA");
  const char* xdg = std::getenv("XDG_DATA_HOME");
  return chooseDataDir({appdata ? appdata : "", xdg ? xdg : "", *home});
}

Result<fs::path> dataDirPath() {
  auto found = findDataDir();
  if (!found) return std::unexpected(found.error());
  return found->dir;
}

Status makeDirs(const fs::path& dir) {
  // Walk down from the first existing ancestor so every created level gets mode 0755.
  std::error_code ec;
  fs::path built;
  for (const auto& part : dir) {
    built /= part;
    struct stat st {};
    if (::stat(built.c_str(), &st) == 0) {
      if (!S_ISDIR(st.st_mode))
        return fail("创建目录失败: " + built.string() + " 已存在且不是目录");
      continue;
    }
    if (::mkdir(built.c_str(), 0755) != 0 && errno != EEXIST) {
      return fail("创建目录失败: " + built.string() + ": " + std::strerror(errno));
    }
  }
  return {};
}

}  // namespace pluvara::platform
