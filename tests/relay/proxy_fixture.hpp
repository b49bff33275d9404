#pragma once
// Upstream proxies for the relay tests, on loopback: an HTTP proxy with Basic credentials and a
// SOCKS5 proxy with user name and password, each refusing wrong credentials and recording what
// it was asked for; and two broken ones, one that answers garbage and one that never answers.
// Whatever host a client names, the proxy connects to that port on 127.0.0.1, so a test can use
// names that resolve nowhere and see them arrive unresolved.

#include <boost/asio/ip/tcp.hpp>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace pluvara::testing {

class FixtureProxy {
 public:
  enum class Kind { Http, Socks5, Garbage, Silent };
  FixtureProxy(Kind kind, std::string user = "", std::string pass = "");
  ~FixtureProxy();
  FixtureProxy(const FixtureProxy&) = delete;
  FixtureProxy& operator=(const FixtureProxy&) = delete;

  int port() const { return port_; }
  // One entry per destination served: "connect host:port" or "get host:port" for HTTP,
  // "domain host:port", "ipv4 a.b.c.d:port" or "ipv6 ...:port" for SOCKS5.
  std::vector<std::string> served();
  // Connections turned away for their credentials.
  int refused();

 private:
  void acceptLoop();
  void handle(std::shared_ptr<boost::asio::ip::tcp::socket> s);
  void httpProxy(std::shared_ptr<boost::asio::ip::tcp::socket> s);
  void socksProxy(std::shared_ptr<boost::asio::ip::tcp::socket> s);
  // Connects to the port on loopback and passes bytes both ways until both ends are done.
  void splice(std::shared_ptr<boost::asio::ip::tcp::socket> client, int port,
              const std::string& first, const std::string& reply);
  std::shared_ptr<boost::asio::ip::tcp::socket> track(
      std::shared_ptr<boost::asio::ip::tcp::socket> s);

  Kind kind_;
  std::string user_, pass_;
  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_;
  int port_ = 0;
  std::mutex mu_;
  bool stopping_ = false;
  int refused_ = 0;
  std::vector<std::string> served_;
  std::vector<std::shared_ptr<boost::asio::ip::tcp::socket>> sockets_;
  std::vector<std::thread> workers_;
  std::thread acceptThread_;
};

// Accepts connections and sends every byte back; ends its side when the client ends its own.
class EchoServer {
 public:
  EchoServer();
  ~EchoServer();
  int port() const { return port_; }

 private:
  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_;
  int port_ = 0;
  std::mutex mu_;
  bool stopping_ = false;
  std::vector<std::shared_ptr<boost::asio::ip::tcp::socket>> sockets_;
  std::vector<std::thread> workers_;
  std::thread acceptThread_;
};

}  // namespace pluvara::testing
