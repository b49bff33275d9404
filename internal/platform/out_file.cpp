/*
 * OutFile wraps one POSIX descriptor: create opens it, write and sync report errors as text naming
 * the path, and close or the destructor releases it. replaceFile and createTempFile build on
 * create with exclusive set and a random name, so they never open a file that already exists. Each
 * error carries the failing operation, the path and strerror's text.
 */
#include "internal/platform/out_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>
#include <string>
#include <system_error>
#include <utility>

namespace pluvara::platform {

namespace fs = std::filesystem;

namespace {

std::string osError(std::string_view op, const fs::path& path, int err) {
  std::string text(op);
  text += " ";
  text += path.string();
  text += ": ";
  text += std::strerror(err);
  return text;
}

}  // namespace

Result<OutFile> OutFile::create(const fs::path& path, unsigned mode, bool exclusive) {
  // O_NOFOLLOW refuses a symbolic link at the last element. With exclusive, O_EXCL fails with
  // EEXIST on any existing name; otherwise O_TRUNC empties an existing file. mode applies only on
  // creation, reduced by the umask.
  int flags = O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | (exclusive ? O_EXCL : O_TRUNC);
  int fd;
  do {
    fd = ::open(path.c_str(), flags, static_cast<mode_t>(mode));
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    int err = errno;
    auto failure = fail(osError("open", path, err));
    errno = err;  // createTempFile tells a taken name from other failures by it
    return failure;
  }
  return OutFile(fd, path);
}

OutFile::OutFile(OutFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}

OutFile& OutFile::operator=(OutFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
  }
  return *this;
}

OutFile::~OutFile() {
  if (fd_ >= 0) ::close(fd_);
}

Status OutFile::write(const void* data, std::size_t size) {
  // A moved-from or closed file reports EBADF instead of writing to -1.
  if (fd_ < 0) return fail(osError("write", path_, EBADF));
  const char* p = static_cast<const char*>(data);
  // write may take fewer bytes than asked, so the loop moves past each partial write; 10000 bytes
  // might go as 8192 and then 1808.
  while (size > 0) {
    ssize_t n = ::write(fd_, p, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(osError("write", path_, errno));
    }
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return {};
}

Status OutFile::sync() {
  if (fd_ < 0) return fail(osError("fsync", path_, EBADF));
  if (::fsync(fd_) != 0) return fail(osError("fsync", path_, errno));
  return {};
}

Status OutFile::close() {
  if (fd_ < 0) return {};
  // fd_ is cleared before close, so even a failed close leaves the object closed and a second call
  // does nothing.
  int fd = std::exchange(fd_, -1);
  // After close() fails the descriptor is gone either way; retrying could close a reused one.
  if (::close(fd) != 0 && errno != EINTR) return fail(osError("close", path_, errno));
  return {};
}

Status replaceFile(const fs::path& path, std::string_view bytes, unsigned mode) {
  std::random_device rd;
  std::uniform_int_distribution<std::uint64_t> pick;
  fs::path temp = path;
  // A random 64-bit suffix beside path keeps the rename on one file system, where it replaces path
  // atomically.
  temp += ".tmp-" + std::to_string(pick(rd));
  auto file = OutFile::create(temp, mode, true);
  if (!file) return std::unexpected(file.error());
  // Every failure after creation closes and removes the temporary, leaving path untouched.
  auto cleanup = [&](Error e) -> Status {
    (void)file->close();
    std::error_code ignored;
    fs::remove(temp, ignored);
    return std::unexpected(std::move(e));
  };
  if (auto ok = file->write(bytes.data(), bytes.size()); !ok) return cleanup(ok.error());
  // Flushed before the rename, so that a crash cannot leave path naming a file whose contents
  // never reached the disk.
  if (auto ok = file->sync(); !ok) return cleanup(ok.error());
  if (auto ok = file->close(); !ok) return cleanup(ok.error());
  std::error_code ec;
  fs::rename(temp, path, ec);
  if (ec)
    return cleanup(Error{"rename " + temp.string() + " -> " + path.string() + ": " + ec.message()});
  return {};
}

Result<OutFile> createTempFile(std::string_view prefix, std::string_view suffix) {
  std::error_code ec;
  fs::path dir = fs::temp_directory_path(ec);
  if (ec) return fail("temp directory: " + ec.message());
  std::random_device rd;
  std::uniform_int_distribution<std::uint64_t> pick;
  // Up to 1000 random names are tried. Only EEXIST, which create leaves in errno, leads to another
  // try; any other error returns at once.
  for (int attempt = 0; attempt < 1000; ++attempt) {
    std::string name(prefix);
    name += std::to_string(pick(rd));
    name += suffix;
    auto file = OutFile::create(dir / name, 0600, true);
    if (file) return file;
    if (errno != EEXIST) return file;
  }
  return fail("open " + (dir / (std::string(prefix) + "*" + std::string(suffix))).string() +
              ": too many name collisions");
}

}  // namespace pluvara::platform
