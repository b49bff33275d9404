#include "tests/download/mirror_server.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>
#include <cstdio>

namespace pluvara::testing {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using asio::ip::tcp;

namespace {

constexpr std::string_view kPrefix = "/snapshots/";

std::string head(const Reply& r) {
  std::string text = "HTTP/1.1 " + std::to_string(r.status) + " X\r\n";
  text += "Content-Type: " + r.contentType + "\r\n";
  text += "Connection: close\r\n";
  if (r.chunked) {
    text += "Transfer-Encoding: chunked\r\n";
  } else {
    text += "Content-Length: " + std::to_string(r.body.size()) + "\r\n";
  }
  return text + "\r\n";
}

std::string chunk(std::string_view data) {
  char size[32];
  std::snprintf(size, sizeof size, "%zx\r\n", data.size());
  return std::string(size) + std::string(data) + "\r\n";
}

}  // namespace

MirrorServer::MirrorServer()
    : acceptor_(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
  port_ = acceptor_.local_endpoint().port();
  acceptor_thread_ = std::thread([this] { acceptLoop(); });
}

MirrorServer::~MirrorServer() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  changed_.notify_all();
  // Wake the blocking accept with one last connection.
  boost::system::error_code ec;
  tcp::socket poke(io_);
  poke.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port_), ec);
  acceptor_thread_.join();
  for (auto& w : workers_) w.join();
}

std::string MirrorServer::base() const {
  return "http://127.0.0.1:" + std::to_string(port_) + "/snapshots";
}

void MirrorServer::serve(const std::string& path, Reply reply) {
  std::lock_guard lock(mu_);
  replies_[path] = std::move(reply);
}

int MirrorServer::hits(const std::string& path) const {
  std::lock_guard lock(mu_);
  auto it = hits_.find(path);
  return it == hits_.end() ? 0 : it->second;
}

void MirrorServer::waitForHits(const std::string& path, int n) const {
  std::unique_lock lock(mu_);
  changed_.wait(lock, [&] {
    auto it = hits_.find(path);
    return it != hits_.end() && it->second >= n;
  });
}

void MirrorServer::acceptLoop() {
  for (;;) {
    tcp::socket socket(io_);
    boost::system::error_code ec;
    acceptor_.accept(socket, ec);
    std::lock_guard lock(mu_);
    if (stopping_) return;
    if (ec) continue;
    workers_.emplace_back([this, s = std::move(socket)]() mutable { handle(std::move(s)); });
  }
}

void MirrorServer::handle(tcp::socket socket) {
  boost::system::error_code ec;
  boost::beast::flat_buffer buffer;
  http::request<http::empty_body> request;
  http::read(socket, buffer, request, ec);
  if (ec) return;

  std::string target(request.target());
  Reply reply{.status = 404, .contentType = "text/plain", .body = "not found"};
  {
    std::lock_guard lock(mu_);
    if (target.starts_with(kPrefix)) {
      const std::string path = target.substr(kPrefix.size());
      ++hits_[path];
      if (auto it = replies_.find(path); it != replies_.end()) reply = it->second;
    }
  }
  changed_.notify_all();

  asio::write(socket, asio::buffer(head(reply)), ec);
  if (ec) return;
  if (reply.holdBody) reply.holdBody->wait();

  const std::size_t limit = std::min(reply.body.size(), reply.cutAfter.value_or(reply.body.size()));
  const std::string_view body = std::string_view(reply.body).substr(0, limit);
  constexpr std::size_t kPiece = 16 * 1024;
  for (std::size_t at = 0; at < body.size() && !ec; at += kPiece) {
    const std::string_view piece = body.substr(at, kPiece);
    if (reply.chunked) {
      asio::write(socket, asio::buffer(chunk(piece)), ec);
    } else {
      asio::write(socket, asio::buffer(piece.data(), piece.size()), ec);
    }
  }
  if (ec) return;
  if (reply.cutAfter) {
    if (reply.hangAfterCut) {
      std::unique_lock lock(mu_);
      changed_.wait(lock, [&] { return stopping_; });
    }
  } else if (reply.chunked) {
    asio::write(socket, asio::buffer(std::string_view("0\r\n\r\n")), ec);
  }
  socket.shutdown(tcp::socket::shutdown_both, ec);
}

}  // namespace pluvara::testing
