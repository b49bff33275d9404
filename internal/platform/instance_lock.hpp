#pragma once
// One program per data directory: the desktop window and pluvara-serve both hold an exclusive
// lock on a file inside it while they run. The kernel drops the lock when its holder dies, so a
// crash leaves nothing that blocks the next start.

#include <filesystem>
#include <optional>

#include "internal/util/error.hpp"

namespace pluvara::platform {

class DataDirLock {
 public:
  DataDirLock(DataDirLock&& other) noexcept;
  DataDirLock& operator=(DataDirLock&& other) noexcept;
  DataDirLock(const DataDirLock&) = delete;
  DataDirLock& operator=(const DataDirLock&) = delete;
  ~DataDirLock();

 private:
  friend Result<std::optional<DataDirLock>> lockDataDir(const std::filesystem::path& dir);
  explicit DataDirLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// The lock file's name inside the data directory.
inline constexpr const char* kLockFileName = "instance.lock";

// Takes the lock of an existing data directory without waiting. Nothing when another process
// holds it; an error when the lock file cannot be opened or locked at all. The descriptor is
// not inherited by programs started later (browsers outlive us and must not keep the lock).
Result<std::optional<DataDirLock>> lockDataDir(const std::filesystem::path& dir);

// The one line both programs print when the directory is taken.
std::string dataDirInUseText(const std::filesystem::path& dir);

}  // namespace pluvara::platform
