#pragma once
// The loopback HTTP server: the page files, the operation calls, the event stream and the
// dialog answers, all behind the token and the Host and Origin checks.

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "internal/bridge/bridge.hpp"
#include "internal/util/error.hpp"
#include "serve/dialogs.hpp"
#include "serve/events.hpp"

namespace pluvara::serve {

// Runs one operation and settles once, from any thread: bridge::Bridge::Call.
using CallFn = std::function<void(std::string op, std::string argsJson, bridge::Settle settle)>;

struct ServerOptions {
  unsigned short port = 0;  // 0: any free port
  std::string token;
  // Comment lines on idle event streams, so nothing in between closes them.
  std::chrono::milliseconds keepAlive{15000};
};

class Server {
 public:
  Server(boost::asio::io_context& ioc, ServerOptions options, CallFn call, EventHub& events,
         DialogQueue& dialogs);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds 127.0.0.1 and starts accepting on the io_context.
  Status listen();
  unsigned short port() const;
  // Stops accepting; connections already open end with the io_context.
  void stop();
  // Calls whose answer has not arrived yet.
  int callsInFlight() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace pluvara::serve
