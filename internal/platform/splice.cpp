#include "internal/platform/splice.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace pluvara::platform {

Result<SocketSplice> SocketSplice::open(std::size_t capacity) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
    return fail(std::string("pipe: ") + std::strerror(errno));
  // The kernel may grant less (or more) than asked; what it granted is the buffer.
  int granted = ::fcntl(fds[1], F_SETPIPE_SZ, static_cast<int>(capacity));
  if (granted < 0) granted = ::fcntl(fds[1], F_GETPIPE_SZ);
  if (granted <= 0) granted = 65536;
  return SocketSplice(fds[0], fds[1], static_cast<std::size_t>(granted));
}

SocketSplice::SocketSplice(SocketSplice&& other) noexcept
    : read_(other.read_),
      write_(other.write_),
      capacity_(other.capacity_),
      pending_(other.pending_) {
  other.read_ = other.write_ = -1;
}

SocketSplice::~SocketSplice() {
  if (read_ >= 0) ::close(read_);
  if (write_ >= 0) ::close(write_);
}

long SocketSplice::pull(int fromSocket) {
  if (pending_ >= capacity_) return kWouldBlock;
  for (;;) {
    ssize_t n = ::splice(fromSocket, nullptr, write_, nullptr, capacity_ - pending_,
                         SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
    if (n > 0) pending_ += static_cast<std::size_t>(n);
    if (n >= 0) return static_cast<long>(n);
    if (errno == EINTR) continue;
    if (errno == EAGAIN) return kWouldBlock;
    return kFailed;
  }
}

long SocketSplice::push(int toSocket) {
  if (pending_ == 0) return 0;
  for (;;) {
    ssize_t n =
        ::splice(read_, nullptr, toSocket, nullptr, pending_, SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
    if (n > 0) {
      pending_ -= static_cast<std::size_t>(n);
      return static_cast<long>(n);
    }
    if (n == 0) return kWouldBlock;
    if (errno == EINTR) continue;
    if (errno == EAGAIN) return kWouldBlock;
    return kFailed;
  }
}

}  // namespace pluvara::platform
