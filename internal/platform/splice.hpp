#pragma once
// Moving bytes from one socket to another inside the kernel: through a pipe, with splice(2), so
// a relay never copies them into its own memory. The pipe is the bounded buffer of one direction.
// Where the system has no such call, open() fails and the caller copies as usual.

#include <cstddef>

#include "internal/util/error.hpp"

namespace pluvara::platform {

class SocketSplice {
 public:
  static constexpr long kWouldBlock = -1;
  static constexpr long kFailed = -2;

  static Result<SocketSplice> open(std::size_t capacity);
  SocketSplice(SocketSplice&& other) noexcept;
  SocketSplice& operator=(SocketSplice&&) = delete;
  SocketSplice(const SocketSplice&) = delete;
  ~SocketSplice();

  // Takes what the socket has to give into the pipe: the bytes taken, 0 at the end of its input,
  // kWouldBlock when it has nothing now or the pipe is full, kFailed on an error.
  long pull(int fromSocket);
  // Gives what the pipe holds to the socket: the bytes given, kWouldBlock when it takes none now,
  // kFailed on an error.
  long push(int toSocket);
  // Bytes in the pipe, taken and not yet given.
  std::size_t pending() const { return pending_; }

 private:
  SocketSplice(int readEnd, int writeEnd, std::size_t capacity)
      : read_(readEnd), write_(writeEnd), capacity_(capacity) {}
  int read_ = -1;
  int write_ = -1;
  std::size_t capacity_ = 0;
  std::size_t pending_ = 0;
};

}  // namespace pluvara::platform
