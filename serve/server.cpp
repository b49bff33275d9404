#include "serve/server.hpp"

#include <boost/asio/ip/tcp.hpp>

#include "serve/http_session.hpp"
#include "serve/shared_state.hpp"

namespace pluvara::serve {

struct Server::Impl {
  Impl(asio::io_context& ioc, ServerOptions options, CallFn call, EventHub& events,
       DialogQueue& dialogs)
      : acceptor(ioc),
        shared(std::make_shared<SharedState>(std::move(options), 0, std::move(call), events,
                                             dialogs)) {}

  void accept() {
    acceptor.async_accept([this](beast::error_code ec, tcp::socket socket) {
      if (ec == asio::error::operation_aborted || !acceptor.is_open()) return;
      if (!ec) std::make_shared<HttpSession>(std::move(socket), shared)->start();
      accept();
    });
  }

  tcp::acceptor acceptor;
  std::shared_ptr<SharedState> shared;
};

Server::Server(asio::io_context& ioc, ServerOptions options, CallFn call, EventHub& events,
               DialogQueue& dialogs)
    : impl_(std::make_unique<Impl>(ioc, std::move(options), std::move(call), events, dialogs)) {}

Server::~Server() = default;

Status Server::listen() {
  tcp::endpoint endpoint(asio::ip::address_v4::loopback(), impl_->shared->options.port);
  beast::error_code ec;
  auto& a = impl_->acceptor;
  if (a.open(endpoint.protocol(), ec); ec) return fail("open socket: " + ec.message());
  if (a.set_option(asio::socket_base::reuse_address(true), ec); ec) {
    return fail("set SO_REUSEADDR: " + ec.message());
  }
  if (a.bind(endpoint, ec); ec) {
    return fail("bind 127.0.0.1:" + std::to_string(endpoint.port()) + ": " + ec.message());
  }
  if (a.listen(asio::socket_base::max_listen_connections, ec); ec) {
    return fail("listen: " + ec.message());
  }
  impl_->shared->port = a.local_endpoint().port();
  impl_->accept();
  return {};
}

unsigned short Server::port() const {
  return impl_->shared->port;
}

void Server::stop() {
  beast::error_code ec;
  impl_->acceptor.close(ec);
}

int Server::callsInFlight() const {
  return impl_->shared->inFlight.load();
}

}  // namespace pluvara::serve
