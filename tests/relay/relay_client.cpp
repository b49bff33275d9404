/*
 * Test-side helpers for driving the relay. exchange makes one blocking loopback connection and
 * writes the text, optionally ending its sending side. It then runs a chain of asynchronous reads
 * on a private io_context until the peer closes, a read fails or the time limit runs out.
 * RunningRelay owns a relay::Server and runs that server's io_context on its own thread for as
 * long as the object lives.
 */
#include "tests/relay/relay_client.hpp"

#include <boost/asio/write.hpp>
#include <functional>

namespace pluvara::testing {

namespace net = boost::asio;
using tcp = net::ip::tcp;

int Exchange::status() const {
  // The first status line must be at least 12 characters. For example, "HTTP/1.1 200 OK" yields
  // the three characters from index 9, giving 200, while a bare "HTTP/1.1" gives 0.
  if (!got.starts_with("HTTP/1.") || got.size() < 12) return 0;
  return std::stoi(got.substr(9, 3));
}

Exchange exchange(int port, const std::string& text, std::chrono::milliseconds limit,
                  bool halfClose) {
  Exchange out;
  const auto start = std::chrono::steady_clock::now();
  net::io_context io;
  tcp::socket s(io);
  boost::system::error_code ec;
  s.connect(tcp::endpoint(net::ip::address_v4::loopback(), static_cast<unsigned short>(port)), ec);
  if (ec) {
    out.refused = true;
    return out;
  }
  if (!text.empty()) net::write(s, net::buffer(text), ec);
  if (halfClose) s.shutdown(tcp::socket::shutdown_send, ec);
  char buf[16384];
  // Each read appends its bytes, even on the failing read, then queues the next read. Any error,
  // end of stream included, marks the exchange closed and stops the loop so run_for returns early.
  std::function<void()> more = [&] {
    s.async_read_some(net::buffer(buf), [&](boost::system::error_code e, std::size_t n) {
      out.got.append(buf, n);
      if (e) {
        out.closed = true;
        io.stop();
        return;
      }
      more();
    });
  };
  more();
  io.run_for(limit);
  out.took = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - start);
  return out;
}

RunningRelay::RunningRelay(relay::Upstream up, relay::ServerOptions options) {
  auto s = relay::Server::listen(io_, std::move(up), options);
  if (!s) throw std::runtime_error(s.error().message);
  server_ = std::move(*s);
  thread_ = std::thread([this] { io_.run(); });
}

RunningRelay::~RunningRelay() {
  // The server thread's run() only returns once the context is stopped, so stop comes before join.
  // The server is released only after its thread is gone.
  io_.stop();
  thread_.join();
  server_.reset();
}

}  // namespace pluvara::testing
