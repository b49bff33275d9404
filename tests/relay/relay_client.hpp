#pragma once
// A client of the relay for the tests: sends bytes, collects what comes back until the other
// side closes or the limit passes.

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <string>
#include <thread>

#include "internal/relay/server.hpp"

namespace pluvara::testing {

struct Exchange {
  std::string got;
  bool closed = false;   // the other side ended the connection
  bool refused = false;  // nothing listened
  std::chrono::milliseconds took{0};
  // The status code of the first answer line, 0 when there is none.
  int status() const;
};

// Sends the text (then ends our side when halfClose), and reads until the other side closes or
// the limit passes.
Exchange exchange(int port, const std::string& text, std::chrono::milliseconds limit,
                  bool halfClose = false);

// A relay serving on a thread of its own.
class RunningRelay {
 public:
  explicit RunningRelay(relay::Upstream up, relay::ServerOptions options = {});
  ~RunningRelay();
  int port() const { return server_->port(); }
  relay::Server& server() { return *server_; }

 private:
  boost::asio::io_context io_;
  std::unique_ptr<relay::Server> server_;
  std::thread thread_;
};

}  // namespace pluvara::testing
