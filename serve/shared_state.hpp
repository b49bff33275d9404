#pragma once
// What every connection of the server reads: its address, token and the parts behind it.

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/tcp_stream.hpp>

#include "serve/server.hpp"

namespace pluvara::serve {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;

struct SharedState {
  ServerOptions options;
  unsigned short port = 0;  // the bound port, which Host and Origin must name
  CallFn call;
  EventHub& events;
  DialogQueue& dialogs;
  std::atomic<int> inFlight{0};
};

}  // namespace pluvara::serve
