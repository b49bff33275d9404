#include "internal/web/listener.hpp"

namespace pluvara::web {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

Listener::Listener(asio::io_context& ioc, OnSocket onSocket)
    : acceptor_(ioc), onSocket_(std::move(onSocket)) {}

std::expected<void, ListenFailure> Listener::listen(unsigned short port) {
  tcp::endpoint endpoint(asio::ip::address_v4::loopback(), port);
  boost::system::error_code ec;
  auto& a = acceptor_;
  if (a.open(endpoint.protocol(), ec); ec) return std::unexpected(ListenFailure{"open socket", ec});
  if (a.set_option(asio::socket_base::reuse_address(true), ec); ec) {
    return std::unexpected(ListenFailure{"set SO_REUSEADDR", ec});
  }
  if (a.bind(endpoint, ec); ec) {
    a.close();
    return std::unexpected(ListenFailure{"bind 127.0.0.1:" + std::to_string(port), ec});
  }
  if (a.listen(asio::socket_base::max_listen_connections, ec); ec) {
    a.close();
    return std::unexpected(ListenFailure{"listen", ec});
  }
  port_ = a.local_endpoint().port();
  accept();
  return {};
}

void Listener::accept() {
  acceptor_.async_accept([this](boost::system::error_code ec, tcp::socket socket) {
    if (ec == asio::error::operation_aborted || !acceptor_.is_open()) return;
    if (!ec) onSocket_(std::move(socket));
    accept();
  });
}

void Listener::stop() {
  boost::system::error_code ec;
  acceptor_.close(ec);
}

}  // namespace pluvara::web
