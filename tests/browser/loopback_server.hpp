#pragma once
// A loopback HTTP server for the browser tests: serves fixed pages, answers everything else
// with 404, or accepts connections and never says a word.

#include <boost/asio/ip/tcp.hpp>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace pluvara::testing {

class LoopbackServer {
 public:
  enum class Mode { Answer, Silent };
  explicit LoopbackServer(Mode mode = Mode::Answer);
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  int port() const { return port_; }
  std::string url(const std::string& path) const;
  // Serves body with status 200 at path.
  void page(const std::string& path, std::string body, std::string type = "text/html");
  // A header of the last request for path (field name in any case), or the empty text.
  std::string lastHeader(const std::string& path, const std::string& field);

 private:
  void acceptLoop();
  void handle(boost::asio::ip::tcp::socket socket);

  Mode mode_;
  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_;
  int port_ = 0;
  std::mutex mu_;
  bool stopping_ = false;
  std::map<std::string, std::pair<std::string, std::string>> pages_;
  std::map<std::string, std::map<std::string, std::string>> lastHeaders_;  // lower-case names
  std::vector<boost::asio::ip::tcp::socket> held_;
  std::vector<std::thread> workers_;
  std::thread acceptThread_;
};

}  // namespace pluvara::testing
