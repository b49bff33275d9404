#pragma once
// The relay program that logs in to an avatar's proxy for its browser: started detached before
// the browser, so that it outlives this program as the browser does, and told the browser's
// process id once that runs, so that it ends with it.

#include <chrono>
#include <filesystem>
#include <memory>

#include "internal/platform/process.hpp"
#include "internal/relay/upstream.hpp"
#include "internal/util/error.hpp"

namespace pluvara::browser {

inline constexpr const char* kRelayProgram = "pluvara-relay";

// pluvara-relay beside the running program, or in ../lib/pluvara where the package installs it.
std::filesystem::path defaultRelayPath();

class RelayLaunch {
 public:
  // Starts the relay and waits until it listens; the upstream travels over its input channel.
  static Result<RelayLaunch> start(const std::filesystem::path& exe, const relay::Upstream& up,
                                   std::chrono::milliseconds readyLimit);
  RelayLaunch(RelayLaunch&&) = default;
  RelayLaunch& operator=(RelayLaunch&&) = default;
  // A relay never bound to a browser ends with this handle.
  ~RelayLaunch();

  int port() const { return port_; }
  int pid() const { return process_ ? process_->pid() : 0; }
  // From now on the relay lives as long as the browser with that process id.
  Status bind(int browserPid);

 private:
  RelayLaunch(std::shared_ptr<platform::Process> process, int port)
      : process_(std::move(process)), port_(port) {}
  std::shared_ptr<platform::Process> process_;
  int port_ = 0;
  bool bound_ = false;
};

}  // namespace pluvara::browser
