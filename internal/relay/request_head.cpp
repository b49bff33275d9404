/*
 * Parses a browser's proxy request head into RequestHead and rebuilds it for the next hop.
 * parseRequestHead splits the request line at its first and last space and checks the target
 * according to the method through splitAuthority. It then copies each field line up to the blank
 * line, skipping those that dropped matches. forwardHead writes the request line in the chosen
 * form, the kept fields, optional Proxy-Authorization and one Connection: close.
 */
#include "internal/relay/request_head.hpp"

#include <algorithm>
#include <charconv>

namespace pluvara::relay {

namespace {

// Compares ASCII case-insensitively; a string shorter than the prefix never matches.
bool startsWithNoCase(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() &&
         std::equal(prefix.begin(), prefix.end(), s.begin(), [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) ==
                  std::tolower(static_cast<unsigned char>(b));
         });
}

// Hop-by-hop fields of the browser's connection to us, and its credentials for us (none needed).
bool dropped(std::string_view line) {
  // The colon is part of each name, so "Connection-Id:" differs at its eleventh character and is
  // kept.
  for (std::string_view name :
       {"proxy-authorization:", "proxy-connection:", "connection:", "keep-alive:"})
    if (startsWithNoCase(line, name)) return true;
  return false;
}

// "host", "host:port", "[v6]" or "[v6]:port"; false for anything else.
bool splitAuthority(std::string_view a, int defaultPort, std::string& host, int& port) {
  // Stays empty when no port is given.
  std::string_view portText;
  if (a.starts_with('[')) {
    auto close = a.find(']');
    if (close == std::string_view::npos) return false;
    // Brackets are stripped: "[::1]:8080" gives host "::1" and port text "8080".
    host = std::string(a.substr(1, close - 1));
    std::string_view rest = a.substr(close + 1);
    if (!rest.empty()) {
      // After ']' only a ':' and a port may follow.
      if (rest.front() != ':') return false;
      portText = rest.substr(1);
    }
  } else {
    // With no colon, npos makes host the whole text. "a:b:c" leaves host "a:b", which still
    // contains ':' and is refused, so IPv6 needs brackets.
    auto colon = a.rfind(':');
    host = std::string(a.substr(0, colon));
    if (colon != std::string_view::npos) portText = a.substr(colon + 1);
    if (host.find(':') != std::string::npos) return false;
  }
  if (host.empty()) return false;
  for (char c : host)
    if (static_cast<unsigned char>(c) <= ' ' || c == '/' || c == '@') return false;
  port = defaultPort;
  // A default of 0, as CONNECT passes, makes a port mandatory: empty text fails from_chars, so
  // "example.com" alone is refused.
  if (!portText.empty() || (defaultPort == 0)) {
    int value = 0;
    auto [end, ec] = std::from_chars(portText.data(), portText.data() + portText.size(), value);
    // The whole text must be digits in 1..65535: "80x" and "0" both fail.
    if (ec != std::errc{} || end != portText.data() + portText.size() || value < 1 || value > 65535)
      return false;
    port = value;
  }
  return true;
}

}  // namespace

std::optional<RequestHead> parseRequestHead(std::string_view head) {
  RequestHead r;
  auto lineEnd = head.find("\r\n");
  if (lineEnd == std::string_view::npos) return std::nullopt;
  std::string_view line = head.substr(0, lineEnd);
  auto sp1 = line.find(' ');
  auto sp2 = line.rfind(' ');
  // A line with one space has the same first and last space and is refused; a target containing
  // spaces would stay inside target.
  if (sp1 == std::string_view::npos || sp2 == sp1) return std::nullopt;
  r.method = std::string(line.substr(0, sp1));
  r.target = std::string(line.substr(sp1 + 1, sp2 - sp1 - 1));
  r.version = std::string(line.substr(sp2 + 1));
  if (r.method.empty() || r.target.empty() || !r.version.starts_with("HTTP/1."))
    return std::nullopt;

  if (r.method == "CONNECT") {
    r.connect = true;
    if (!splitAuthority(r.target, 0, r.host, r.port)) return std::nullopt;
  } else {
    // Only plain http is taken in absolute form; https arrives as CONNECT.
    if (!startsWithNoCase(r.target, "http://")) return std::nullopt;
    std::string_view rest = std::string_view(r.target).substr(7);
    auto pathAt = rest.find_first_of("/?#");
    std::string_view authority = rest.substr(0, pathAt);
    if (auto at = authority.rfind('@'); at != std::string_view::npos)
      authority = authority.substr(at + 1);
    if (!splitAuthority(authority, 80, r.host, r.port)) return std::nullopt;
    // Built whole rather than by inserting the slash: g++ 12 at -O2 warns (-Wrestrict) about an
    // insert at the front that cannot overlap.
    if (pathAt == std::string_view::npos) {
      r.path = "/";
    } else {
      std::string_view tail = rest.substr(pathAt);
      r.path = tail.front() == '/' ? std::string(tail) : "/" + std::string(tail);
    }
    // A fragment never goes to the next hop.
    if (auto hash = r.path.find('#'); hash != std::string::npos) r.path.resize(hash);
  }

  std::string_view fields = head.substr(lineEnd + 2);
  while (!fields.empty()) {
    auto end = fields.find("\r\n");
    std::string_view field = fields.substr(0, end);
    // The blank line ends the fields; a last field without CRLF is still kept, and the npos break
    // handles it.
    if (field.empty()) break;
    if (!dropped(field)) r.headers.emplace_back(field);
    if (end == std::string_view::npos) break;
    fields.remove_prefix(end + 2);
  }
  return r;
}

std::string forwardHead(const RequestHead& r, bool absolute, const std::string& credentials) {
  // Absolute form reuses the target exactly as the browser sent it, userinfo included.
  std::string out = r.method + " " + (absolute ? r.target : r.path) + " " + r.version + "\r\n";
  for (const auto& h : r.headers) out += h + "\r\n";
  if (!credentials.empty()) out += "Proxy-Authorization: " + credentials + "\r\n";
  // The client's own Connection fields were dropped, so this is the only one.
  out += "Connection: close\r\n\r\n";
  return out;
}

}  // namespace pluvara::relay
