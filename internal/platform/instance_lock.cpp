/*
 * DataDirLock owns the lock file's descriptor and closes it in its destructor, which releases the
 * flock. A move passes the descriptor on and leaves -1 behind, so one descriptor is closed once;
 * lockDataDir alone can make one.
 */
#include "internal/platform/instance_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

namespace pluvara::platform {

DataDirLock::DataDirLock(DataDirLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

DataDirLock& DataDirLock::operator=(DataDirLock&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

DataDirLock::~DataDirLock() {
  if (fd_ >= 0) ::close(fd_);
}

Result<std::optional<DataDirLock>> lockDataDir(const std::filesystem::path& dir) {
  const auto file = dir / kLockFileName;
  // Only the lock on the file matters, never its content; O_CLOEXEC keeps started programs from
  // inheriting it.
  const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return fail("无法打开锁文件 " + file.string() + ": " + std::strerror(errno));
  // Wrapped at once, so every path below closes the descriptor unless the lock goes to the caller.
  DataDirLock lock(fd);
  int rc = 0;
  do {
    rc = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc == 0) return std::optional<DataDirLock>(std::move(lock));
  // EWOULDBLOCK means another holder; any other errno is an error.
  if (errno == EWOULDBLOCK) return std::optional<DataDirLock>();
  return fail("无法锁定 " + file.string() + ": " + std::strerror(errno));
}

std::string dataDirInUseText(const std::filesystem::path& dir) {
  return "数据目录 " + dir.string() + " 正被另一个 Pluvara 进程使用";
}

}  // namespace pluvara::platform
