// pluvara-relay: the local proxy one browser uses instead of an upstream proxy that wants a user
// name and password. Pluvara starts it detached and talks to it over its standard input and
// output, so the credentials never appear on a command line, in an environment or in a file:
//   in:  one line of JSON with the upstream (type, host, port, user, pass)
//   out: the port it listens on at 127.0.0.1, once it serves
//   in:  the browser's process id; the relay ends when that process does
// When its input ends before a process id arrives, the start it was meant for failed: it ends.

#include <boost/asio/io_context.hpp>
#include <charconv>
#include <iostream>
#include <string>
#include <thread>

#include "internal/platform/process.hpp"
#include "internal/relay/server.hpp"

namespace {

int parsePid(const std::string& line) {
  int pid = 0;
  auto [end, ec] = std::from_chars(line.data(), line.data() + line.size(), pid);
  if (ec != std::errc{} || end != line.data() + line.size() || pid <= 0) return 0;
  return pid;
}

}  // namespace

int main() {
  using namespace pluvara;
  // Pluvara may close the channel at any moment; a late answer must not end the relay.
  platform::ignoreBrokenPipes();
  platform::raiseOpenFileLimit();
  std::string line;
  if (!std::getline(std::cin, line)) return 2;
  auto upstream = relay::decodeUpstream(line);
  line.assign(line.size(), '\0');
  if (!upstream) {
    std::cerr << "pluvara-relay: " << upstream.error().message << "\n";
    return 2;
  }

  boost::asio::io_context io;
  auto server = relay::Server::listen(io, std::move(*upstream));
  if (!server) {
    std::cerr << "pluvara-relay: " << server.error().message << "\n";
    return 2;
  }
  std::cout << (*server)->port() << std::endl;

  std::thread watch([&io] {
    std::string pidLine;
    int pid = std::getline(std::cin, pidLine) ? parsePid(pidLine) : 0;
    if (pid > 0) platform::waitForExit(pid);
    io.stop();
  });
  io.run();
  watch.join();
  return 0;
}
