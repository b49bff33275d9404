#pragma once
// A browser's request head as a proxy sees it: CONNECT host:port, or an absolute http:// address,
// and the head rewritten for the next hop.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pluvara::relay {

struct RequestHead {
  std::string method;
  std::string target;  // as sent: "host:port" or "http://host[:port]/path"
  std::string version;
  bool connect = false;
  std::string host;  // without brackets
  int port = 0;
  std::string path;                  // origin form, "/" at least; empty for CONNECT
  std::vector<std::string> headers;  // the lines the next hop may see, without their line ends
};

// Nothing when the head is not a request a proxy serves (other schemes, no host, a bad port).
std::optional<RequestHead> parseRequestHead(std::string_view head);

// The head for the next hop: absolute form for a proxy, origin form for the site itself, with the
// credentials when given; the connection closes after the one exchange, since later requests on
// it would reach the upstream without them.
std::string forwardHead(const RequestHead& r, bool absolute, const std::string& credentials);

}  // namespace pluvara::relay
