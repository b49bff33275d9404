#pragma once
// Starting the fake browser program of these tests directly, without the Manager.

#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "internal/platform/http.hpp"
#include "internal/platform/process.hpp"

namespace pluvara::testing {

inline const char* fakeBrowserPath() {
  return FAKE_BROWSER_PATH;
}

// A port nothing listens on right now.
inline int unusedPort() {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor a(
      io, boost::asio::ip::tcp::endpoint(boost::asio::ip::address_v4::loopback(), 0));
  return a.local_endpoint().port();
}

struct RunningFake {
  std::shared_ptr<platform::Process> process;
  int port = 0;

  ~RunningFake() {
    if (process) {
      process->kill();
      process->done().wait();
    }
  }
  std::string versionURL() const {
    return "http://127.0.0.1:" + std::to_string(port) + "/json/version";
  }
  std::string wsURL() const {
    return "ws://127.0.0.1:" + std::to_string(port) + "/devtools/browser/fake-" +
           std::to_string(process->pid());
  }
};

// Starts the fake with extra "NAME=value" entries in its environment and waits until its
// endpoint answers (unless its mode keeps it silent).
inline std::unique_ptr<RunningFake> startFake(std::vector<std::string> extraEnv = {},
                                              bool waitReady = true, int port = 0) {
  auto fake = std::make_unique<RunningFake>();
  fake->port = port > 0 ? port : unusedPort();
  platform::ProcessSpec spec;
  spec.exe = fakeBrowserPath();
  spec.args = {"--remote-debugging-port=" + std::to_string(fake->port)};
  spec.env = platform::currentEnvironment();
  for (const auto& extra : extraEnv) {
    auto name = extra.substr(0, extra.find('=') + 1);
    std::erase_if(spec.env, [&](const std::string& e) { return e.starts_with(name); });
    spec.env.push_back(extra);
  }
  auto p = platform::Process::start(spec);
  if (!p) return nullptr;
  fake->process = *p;
  if (waitReady) {
    for (int i = 0; i < 200; ++i) {
      if (platform::loopbackGet(fake->versionURL(), std::chrono::milliseconds(500))) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
  }
  return fake;
}

}  // namespace pluvara::testing
