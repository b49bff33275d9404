/*
 * Runs a small HTTP server for the tests on a loopback port that the system picks. One thread
 * accepts connections. In Answer mode each connection gets a worker thread that reads one request,
 * records its headers under the request path, and answers from the registered pages or with 404.
 * In Silent mode accepted sockets are only kept open and are never read or answered. The mutex
 * guards the page and header maps, the held sockets, the worker list and the stopping flag.
 */
#include "tests/browser/loopback_server.hpp"

#include <boost/asio/connect.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cctype>

namespace pluvara::testing {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;

// Port 0 lets the system choose a free port. The real port is read back before the accept thread
// starts, so port() and url() are valid at once.
LoopbackServer::LoopbackServer(Mode mode)
    : mode_(mode), acceptor_(io_, tcp::endpoint(net::ip::address_v4::loopback(), 0)) {
  port_ = acceptor_.local_endpoint().port();
  acceptThread_ = std::thread([this] { acceptLoop(); });
}

// Order matters. Set stopping_, wake accept, then join the accept thread so no worker is added
// afterwards. Only then close the held sockets and join the workers.
LoopbackServer::~LoopbackServer() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  // Wake the blocking accept with a connection of our own.
  try {
    net::io_context io;
    tcp::socket s(io);
    s.connect(tcp::endpoint(net::ip::address_v4::loopback(), static_cast<unsigned short>(port_)));
  } catch (const std::exception&) {
  }
  acceptThread_.join();
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(mu_);
    for (auto& s : held_) {
      boost::system::error_code ec;
      s.shutdown(tcp::socket::shutdown_both, ec);
      s.close(ec);
    }
    // The workers are moved out under the lock but joined outside it, because handle() takes mu_
    // as well.
    workers.swap(workers_);
  }
  for (auto& w : workers) w.join();
}

std::string LoopbackServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

void LoopbackServer::page(const std::string& path, std::string body, std::string type) {
  std::lock_guard lock(mu_);
  pages_[path] = {std::move(body), std::move(type)};
}

std::string LoopbackServer::lastHeader(const std::string& path, const std::string& field) {
  std::string name = field;
  for (auto& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  std::lock_guard lock(mu_);
  auto it = lastHeaders_.find(path);
  if (it == lastHeaders_.end()) return "";
  auto value = it->second.find(name);
  return value == it->second.end() ? "" : value->second;
}

void LoopbackServer::acceptLoop() {
  for (;;) {
    boost::system::error_code ec;
    tcp::socket socket(io_);
    acceptor_.accept(socket, ec);
    // stopping_ is checked after every accept, so the destructor's wake-up connection ends the
    // loop. Any other accept error just tries again.
    std::lock_guard lock(mu_);
    if (stopping_) return;
    if (ec) continue;
    if (mode_ == Mode::Silent) {
      held_.push_back(std::move(socket));
      continue;
    }
    // The socket is moved into its worker. Workers are joined only by the destructor.
    workers_.emplace_back([this, s = std::move(socket)]() mutable { handle(std::move(s)); });
  }
}

void LoopbackServer::handle(tcp::socket socket) {
  // Any exception from reading or writing, such as a client that hangs up early, ends this worker
  // without an answer.
  try {
    beast::flat_buffer buffer;
    http::request<http::string_body> req;
    http::read(socket, buffer, req);
    http::response<http::string_body> res;
    res.version(req.version());
    // keep_alive(false) together with the send-side shutdown after writing limits each connection
    // to a single request.
    res.keep_alive(false);
    {
      std::lock_guard lock(mu_);
      std::string target(req.target());
      // The query string is dropped, so /a?x=1 and /a share one page and one header record.
      const std::string path = target.substr(0, target.find('?'));
      auto& headers = lastHeaders_[path];
      // Only the latest request's headers are kept. Names are lower-cased to match the lookup in
      // lastHeader.
      headers.clear();
      for (const auto& field : req) {
        std::string name(field.name_string());
        for (auto& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        headers[name] = std::string(field.value());
      }
      auto it = pages_.find(path);
      if (it != pages_.end()) {
        res.result(http::status::ok);
        res.set(http::field::content_type, it->second.second);
        res.body() = it->second.first;
      } else {
        res.result(http::status::not_found);
        res.body() = "not found";
      }
    }
    res.prepare_payload();
    http::write(socket, res);
    boost::system::error_code ec;
    socket.shutdown(tcp::socket::shutdown_send, ec);
  } catch (const std::exception&) {
  }
}

}  // namespace pluvara::testing
