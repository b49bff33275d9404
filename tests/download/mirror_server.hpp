#pragma once
// A loopback HTTP server standing in for a snapshot mirror, with replies that can be cut
// short, chunked, held back or left hanging.

#include <boost/asio/ip/tcp.hpp>

#include <condition_variable>
#include <cstdint>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace pluvara::testing {

struct Reply {
  int status = 200;
  std::string contentType = "application/zip";
  std::string body;
  bool chunked = false;                 // no Content-Length, chunked framing
  std::optional<std::size_t> cutAfter;  // close the connection after this many body bytes
  bool hangAfterCut = false;            // keep the connection open, silent, instead of closing
  std::optional<std::shared_future<void>> holdBody;  // send the head, then wait for this
};

class MirrorServer {
 public:
  MirrorServer();
  ~MirrorServer();
  MirrorServer(const MirrorServer&) = delete;
  MirrorServer& operator=(const MirrorServer&) = delete;

  // The mirror's base address, "http://127.0.0.1:<port>/snapshots".
  std::string base() const;
  // Serves reply at base() + "/" + path; every other path answers 404.
  void serve(const std::string& path, Reply reply);
  int hits(const std::string& path) const;
  void waitForHits(const std::string& path, int n) const;

 private:
  void acceptLoop();
  void handle(boost::asio::ip::tcp::socket socket);

  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_;
  std::uint16_t port_ = 0;
  mutable std::mutex mu_;
  mutable std::condition_variable changed_;
  bool stopping_ = false;
  std::map<std::string, Reply> replies_;
  std::map<std::string, int> hits_;
  std::vector<std::thread> workers_;
  std::thread acceptor_thread_;
};

}  // namespace pluvara::testing
