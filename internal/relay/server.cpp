#include "internal/relay/server.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <mutex>

#include "internal/platform/splice.hpp"
#include "internal/relay/request_head.hpp"

namespace pluvara::relay {

using namespace asio::experimental::awaitable_operators;

struct Server::Shared {
  Shared(asio::io_context& io, Upstream u, ServerOptions o)
      : upstream(std::move(u)), options(o), acceptor(io) {}
  Upstream upstream;
  ServerOptions options;
  tcp::acceptor acceptor;
  mutable std::mutex mu;
  std::optional<TunnelError> lastFailure;  // guarded by mu
};

namespace {

constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);
constexpr std::size_t kMaxHead = 64 * 1024;

void closeQuietly(tcp::socket& s) {
  boost::system::error_code ignored;
  s.close(ignored);
}

// Our own short answer to the browser; the connection ends after it.
std::string answer(const std::string& status, const std::string& text) {
  return "HTTP/1.1 " + status + "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: " +
         std::to_string(text.size()) + "\r\nConnection: close\r\n\r\n" + text;
}

// What the browser gets when the upstream could not be reached through. An HTTP upstream's
// refusal of the credentials goes back as its own 407, as a direct proxy's would.
std::string failureAnswer(const TunnelError& e) {
  if (e.kind == Failure::Auth && !e.answer.empty()) {
    std::string out = "HTTP/1.1 407 Proxy Authentication Required\r\n";
    std::string_view head = e.answer;
    while (true) {
      auto end = head.find("\r\n");
      if (end == std::string_view::npos || end == 0) break;
      std::string_view line = head.substr(0, end);
      if (line.size() > 19 &&
          (line.starts_with("Proxy-Authenticate:") || line.starts_with("proxy-authenticate:")))
        out += std::string(line) + "\r\n";
      head.remove_prefix(end + 2);
    }
    return out + "Content-Length: 0\r\nConnection: close\r\n\r\n";
  }
  return answer(e.kind == Failure::Timeout ? "504 Gateway Timeout" : "502 Bad Gateway", e.text);
}

// One direction of a relayed connection. The end of the input is passed on as a half close, so
// the other direction keeps going; a broken connection ends both. The buffer exists only while
// bytes flow: an idle connection (a browser keeps dozens) holds none.
asio::awaitable<void> pump(tcp::socket& from, tcp::socket& to) {
  std::unique_ptr<char[]> buf;
  for (;;) {
    if (!buf) {
      auto [wec] = co_await from.async_wait(tcp::socket::wait_read, kTuple);
      if (wec) {
        closeQuietly(from);
        closeQuietly(to);
        co_return;
      }
      buf = std::make_unique_for_overwrite<char[]>(kRelayBuffer);
    }
    auto [ec, n] = co_await from.async_read_some(asio::buffer(buf.get(), kRelayBuffer), kTuple);
    if (n > 0) {
      auto [wec, w] = co_await asio::async_write(to, asio::buffer(buf.get(), n), kTuple);
      if (wec) {
        closeQuietly(from);
        closeQuietly(to);
        co_return;
      }
    }
    if (ec == asio::error::eof) {
      boost::system::error_code ignored;
      to.shutdown(tcp::socket::shutdown_send, ignored);
      co_return;
    }
    if (ec) {
      closeQuietly(from);
      closeQuietly(to);
      co_return;
    }
    boost::system::error_code ignored;
    if (from.available(ignored) == 0) buf.reset();
  }
}

// The same inside the kernel: the bytes pass through a pipe and never through this process's
// memory. A connection gets its pipe with its first bytes; without one (no descriptors left, or a
// system without splice) the direction goes on copying.
asio::awaitable<void> splicePump(tcp::socket& from, tcp::socket& to) {
  using platform::SocketSplice;
  std::optional<SocketSplice> pipe;
  boost::system::error_code ec;
  from.native_non_blocking(true, ec);
  if (!ec) to.native_non_blocking(true, ec);
  if (ec) {
    co_await pump(from, to);
    co_return;
  }
  auto breakBoth = [&] {
    closeQuietly(from);
    closeQuietly(to);
  };
  for (;;) {
    long taken = pipe ? pipe->pull(from.native_handle()) : SocketSplice::kWouldBlock;
    if (taken == SocketSplice::kWouldBlock) {
      auto [wec] = co_await from.async_wait(tcp::socket::wait_read, kTuple);
      if (wec) {
        breakBoth();
        co_return;
      }
      if (!pipe) {
        auto opened = SocketSplice::open(kRelayBuffer);
        if (!opened) {
          co_await pump(from, to);
          co_return;
        }
        pipe.emplace(std::move(*opened));
      }
      continue;
    }
    if (taken == SocketSplice::kFailed) {
      breakBoth();
      co_return;
    }
    while (pipe->pending() > 0) {
      long given = pipe->push(to.native_handle());
      if (given == SocketSplice::kFailed) {
        breakBoth();
        co_return;
      }
      if (given == SocketSplice::kWouldBlock) {
        auto [wec] = co_await to.async_wait(tcp::socket::wait_write, kTuple);
        if (wec) {
          breakBoth();
          co_return;
        }
      }
    }
    if (taken == 0) {
      to.shutdown(tcp::socket::shutdown_send, ec);
      co_return;
    }
  }
}

void record(Server::Shared& s, const TunnelError& e) {
  std::lock_guard lock(s.mu);
  s.lastFailure = e;
}

asio::awaitable<void> serve(tcp::socket client, std::shared_ptr<Server::Shared> s) {
  boost::system::error_code ec;
  auto peer = client.remote_endpoint(ec);
  if (ec || !peer.address().is_loopback()) co_return;

  // A client that says nothing, or too little, is closed after the limit.
  std::string buffer;
  std::size_t headSize = 0;
  {
    asio::steady_timer idle(client.get_executor());
    idle.expires_after(s->options.headLimit);
    idle.async_wait([&client](boost::system::error_code e) {
      if (!e) closeQuietly(client);
    });
    auto [rec, n] = co_await asio::async_read_until(client, asio::dynamic_buffer(buffer, kMaxHead),
                                                    "\r\n\r\n", kTuple);
    if (rec == asio::error::not_found) {
      std::string a = answer("431 Request Header Fields Too Large", "请求头过长");
      co_await asio::async_write(client, asio::buffer(a), kTuple);
    }
    if (rec) co_return;
    headSize = n;
  }
  auto request = parseRequestHead(std::string_view(buffer).substr(0, headSize));
  if (!request) {
    std::string a = answer("400 Bad Request", "代理只转发 CONNECT 和 http:// 请求");
    co_await asio::async_write(client, asio::buffer(a), kTuple);
    co_return;
  }
  std::string fromClient = buffer.substr(headSize);  // sent past the head: already the body

  const Upstream& up = s->upstream;
  tcp::socket server(client.get_executor());
  std::string toClient;
  std::string toServer;
  if (!request->connect && !up.socks()) {
    // A plain request to an HTTP upstream goes to it whole, logged in.
    auto connected = co_await connectUpstream(up, s->options.connectLimit);
    if (!connected) {
      record(*s, connected.error());
      std::string a = failureAnswer(connected.error());
      co_await asio::async_write(client, asio::buffer(a), kTuple);
      co_return;
    }
    server = std::move(*connected);
    toServer = forwardHead(*request, true, up.user.empty() ? "" : basicCredentials(up));
  } else {
    auto tunnel = co_await openTunnel(up, request->host, request->port, s->options.connectLimit);
    if (!tunnel) {
      record(*s, tunnel.error());
      std::string a = failureAnswer(tunnel.error());
      co_await asio::async_write(client, asio::buffer(a), kTuple);
      co_return;
    }
    server = std::move(tunnel->socket);
    toClient = std::move(tunnel->pending);
    if (request->connect)
      toClient.insert(0, "HTTP/1.1 200 Connection established\r\n\r\n");
    else
      toServer = forwardHead(*request, false, "");
  }
  toServer += fromClient;
  if (!toClient.empty()) {
    if (auto [wec, w] = co_await asio::async_write(client, asio::buffer(toClient), kTuple); wec)
      co_return;
  }
  if (!toServer.empty()) {
    if (auto [wec, w] = co_await asio::async_write(server, asio::buffer(toServer), kTuple); wec)
      co_return;
  }
  std::string().swap(buffer);
  std::string().swap(fromClient);
  co_await (splicePump(client, server) && splicePump(server, client));
}

asio::awaitable<void> acceptLoop(std::shared_ptr<Server::Shared> s) {
  for (;;) {
    auto [ec, socket] = co_await s->acceptor.async_accept(kTuple);
    if (ec == asio::error::operation_aborted || !s->acceptor.is_open()) co_return;
    if (ec) continue;  // out of descriptors and the like: the next client may fare better
    asio::co_spawn(s->acceptor.get_executor(), serve(std::move(socket), s),
                   [](std::exception_ptr) {});
  }
}

}  // namespace

Server::Server(std::shared_ptr<Shared> shared, int port)
    : shared_(std::move(shared)), port_(port) {}

Server::~Server() {
  // The accept loop holds the shared state; closing ends it at its next turn.
  asio::post(shared_->acceptor.get_executor(), [s = shared_] {
    boost::system::error_code ignored;
    s->acceptor.close(ignored);
  });
}

Result<std::unique_ptr<Server>> Server::listen(asio::io_context& io, Upstream up,
                                               ServerOptions options) {
  auto shared = std::make_shared<Shared>(io, std::move(up), options);
  boost::system::error_code ec;
  tcp::endpoint at(asio::ip::address_v4::loopback(), 0);
  shared->acceptor.open(at.protocol(), ec);
  if (!ec) shared->acceptor.bind(at, ec);
  if (!ec) shared->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return fail("中转无法监听本机端口: " + ec.message());
  int port = shared->acceptor.local_endpoint().port();
  asio::co_spawn(io, acceptLoop(shared), [](std::exception_ptr) {});
  return std::unique_ptr<Server>(new Server(std::move(shared), port));
}

std::optional<TunnelError> Server::lastFailure() const {
  std::lock_guard lock(shared_->mu);
  return shared_->lastFailure;
}

}  // namespace pluvara::relay
