#pragma once
// Reaching a destination through the upstream proxy: the TCP connection to the proxy, then its
// handshake (HTTP CONNECT with Basic credentials, or SOCKS5 with user name and password), all
// under one time limit. Shared by the relay and the proxy check.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <expected>
#include <string>

#include "internal/relay/upstream.hpp"

namespace pluvara::relay {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

enum class Failure {
  Resolve,      // the proxy's host name does not resolve
  Unreachable,  // no TCP connection to the proxy
  Timeout,      // the proxy did not finish within the limit
  Auth,         // the proxy refused the credentials
  Protocol,     // the proxy's answer is not its protocol
  Refused,      // the proxy would not reach the destination
};

struct TunnelError {
  Failure kind = Failure::Protocol;
  std::string text;    // for the user, in Chinese
  std::string answer;  // an HTTP proxy's own answer head, when it gave one
};

struct Tunnel {
  tcp::socket socket;
  std::string pending;  // bytes the proxy sent past its answer, owed to the client
};

// A TCP connection to the proxy itself.
asio::awaitable<std::expected<tcp::socket, TunnelError>> connectUpstream(
    const Upstream& up, std::chrono::milliseconds limit);

// A connection through the proxy to host:port; the host name goes to the proxy unresolved.
asio::awaitable<std::expected<Tunnel, TunnelError>> openTunnel(const Upstream& up, std::string host,
                                                               int port,
                                                               std::chrono::milliseconds limit);

}  // namespace pluvara::relay
