#pragma once
// Child processes: started without a shell, in a session of their own so they outlive us, reaped
// by a watcher thread so none is ever left a zombie.

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "internal/util/error.hpp"

namespace pluvara::platform {

// A one-shot signal that carries no value. Any number of threads may wait for it, also after it
// was raised; raising it twice is harmless.
class Signal {
 public:
  void raise();
  bool raised() const;
  void wait() const;
  // True when the signal was raised within the limit.
  bool waitFor(std::chrono::milliseconds limit) const;

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  bool raised_ = false;
};

struct ProcessSpec {
  std::filesystem::path exe;
  std::vector<std::string> args;  // without the program name
  std::vector<std::string> env;   // "NAME=value" entries, the whole environment of the child
  // Standard output and standard error go to this file, created (0666) or emptied; when it is
  // absent or cannot be opened, they are discarded.
  std::optional<std::filesystem::path> output;
  // Standard input and output joined to one two-way channel that the parent holds instead (see
  // Process::send); standard error still goes to the output file. Nothing but the two processes
  // can read what passes through it.
  bool channel = false;
};

class Process {
 public:
  // Starts the executable and its exit watcher. The error reads like the system's own text.
  static Result<std::shared_ptr<Process>> start(const ProcessSpec& spec);
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  int pid() const { return pid_; }
  // Raised by the watcher once the process has exited and been reaped.
  const Signal& done() const;
  // Forced termination of the process and its process group; a process that has already
  // ended (and been reaped) is left alone.
  void kill();
  // Once done: the exit status, or -1 when a signal ended it; before that nothing.
  std::optional<int> exitCode() const;

  // With a channel: writes the text to the child's standard input.
  Status send(std::string_view text);
  // With a channel: one line the child wrote, without its end; an error when the child ends its
  // output or nothing whole arrives within the limit.
  Result<std::string> receiveLine(std::chrono::milliseconds limit);
  // Closes our end of the channel: the child reads the end of its input.
  void closeChannel();

  struct State;

 private:
  Process(int pid, std::shared_ptr<State> state, int channel);
  int pid_;
  int channel_ = -1;
  std::shared_ptr<State> state_;
  std::thread watcher_;
};

// Blocks until the process with that id has ended; returns at once when none runs. It needs not
// be our child.
void waitForExit(int pid);

// Writing to a connection the other side closed gives an error instead of ending this process.
void ignoreBrokenPipes();

// Lets this process open as many descriptors as the system allows it, not just the default
// soft limit: a relay holds up to six per browser connection.
void raiseOpenFileLimit();

// The directory of the running program's own executable; empty when it cannot be told.
std::filesystem::path executableDir();

// The current environment as "NAME=value" entries.
std::vector<std::string> currentEnvironment();

struct RunOutput {
  std::string out;  // standard output; standard error is discarded
  int exitCode = -1;
  bool timedOut = false;
};

// Runs the executable with the arguments, collecting its standard output; it is killed when the
// deadline passes. An error only when it could not be started.
Result<RunOutput> runWithDeadline(const std::filesystem::path& exe,
                                  const std::vector<std::string>& args,
                                  std::chrono::milliseconds deadline);

// The first executable file of that name on PATH (an empty entry is the current directory);
// a name holding a slash is taken as a path. The empty path when none is found.
std::filesystem::path lookPath(const std::string& name);

}  // namespace pluvara::platform
