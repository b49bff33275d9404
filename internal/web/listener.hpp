#pragma once
// Accepts connections on 127.0.0.1 only and hands each socket on.

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <expected>
#include <functional>
#include <string>

namespace pluvara::web {

// Which step failed (the words for a log line) and the system's answer.
struct ListenFailure {
  std::string step;
  boost::system::error_code ec;
  std::string text() const { return step + ": " + ec.message(); }
};

class Listener {
 public:
  using OnSocket = std::function<void(boost::asio::ip::tcp::socket)>;
  Listener(boost::asio::io_context& ioc, OnSocket onSocket);

  // Binds 127.0.0.1:port (0: any free port) and starts accepting on the io_context.
  std::expected<void, ListenFailure> listen(unsigned short port);
  unsigned short port() const { return port_; }
  // Stops accepting; connections already open are not touched. Call on the io_context's thread
  // or once it has stopped.
  void stop();

 private:
  void accept();

  boost::asio::ip::tcp::acceptor acceptor_;
  OnSocket onSocket_;
  unsigned short port_ = 0;
};

}  // namespace pluvara::web
