#pragma once
// Files written from outside data (archive entries, downloads): opened without following a
// symbolic link at the final path element, written in full, and closed with a checked result.

#include <cstddef>
#include <filesystem>
#include <string_view>

#include "internal/util/error.hpp"

namespace pluvara::platform {

class OutFile {
 public:
  // Creates or truncates path for reading and writing; exclusive refuses an existing name.
  static Result<OutFile> create(const std::filesystem::path& path, unsigned mode,
                                bool exclusive = false);

  OutFile() = default;
  OutFile(OutFile&& other) noexcept;
  OutFile& operator=(OutFile&& other) noexcept;
  OutFile(const OutFile&) = delete;
  OutFile& operator=(const OutFile&) = delete;
  ~OutFile();

  Status write(const void* data, std::size_t size);
  Status sync();
  // Closes once; later calls succeed and do nothing.
  Status close();
  bool isOpen() const { return fd_ >= 0; }
  const std::filesystem::path& path() const { return path_; }

 private:
  OutFile(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
  int fd_ = -1;
  std::filesystem::path path_;
};

// Writes bytes to path so that a reader sees the old file or the whole new one, never a part:
// a temporary sibling is written, flushed to disk and renamed over path.
Status replaceFile(const std::filesystem::path& path, std::string_view bytes, unsigned mode);

// A new file in the system's temporary directory named prefix + random + suffix, created
// exclusively with mode 0600.
Result<OutFile> createTempFile(std::string_view prefix, std::string_view suffix);

}  // namespace pluvara::platform
