#pragma once
// The proxy a relay logs in to, and the one-line form in which it is handed to the relay program.

#include <cstdint>
#include <string>
#include <string_view>

#include "internal/models/avatar.hpp"
#include "internal/util/error.hpp"

namespace pluvara::relay {

struct Upstream {
  std::string type;  // "http" or "socks5"
  std::string host;
  int port = 0;
  std::string user;
  std::string pass;

  bool socks() const { return type == "socks5"; }
  // "host:port", with brackets around an IPv6 literal.
  std::string authority() const;
};

// The avatar's proxy as a relay needs it; an error when the avatar has none or it cannot work
// (no host, a port outside 1..65535). A type other than "socks5" is an HTTP proxy, as the
// browser's own switch reads it.
Result<Upstream> upstreamOf(const models::Avatar& a);

// Whether starting the avatar's browser needs a relay: its proxy asks for a user name.
bool needsRelay(const models::Avatar& a);

// One line of JSON, without the line end; the relay program reads it from its input channel.
std::string encodeUpstream(const Upstream& u);
Result<Upstream> decodeUpstream(std::string_view line);

// "Basic " + base64(user ":" pass), the Proxy-Authorization value.
std::string basicCredentials(const Upstream& u);

// "host:port" with the IPv6 literal in brackets.
std::string joinHostPort(const std::string& host, int port);

}  // namespace pluvara::relay
