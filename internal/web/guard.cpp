#include "internal/web/guard.hpp"

#include <array>
#include <random>

namespace pluvara::web {

std::string newToken() {
  std::random_device rd;  // the kernel's generator on Linux
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(64);
  for (int i = 0; i < 8; ++i) {
    std::uint32_t word = rd();
    for (int b = 0; b < 4; ++b) {
      unsigned byte = (word >> (8 * b)) & 0xff;
      out += kHex[byte >> 4];
      out += kHex[byte & 0xf];
    }
  }
  return out;
}

bool sameToken(std::string_view given, std::string_view token) {
  if (given.size() != token.size() || token.empty()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < token.size(); ++i) {
    diff |= static_cast<unsigned char>(given[i] ^ token[i]);
  }
  return diff == 0;
}

bool hostAllowed(std::string_view host, unsigned short port) {
  std::string suffix = ":" + std::to_string(port);
  for (std::string_view name : {"127.0.0.1", "localhost"}) {
    if (host.size() == name.size() + suffix.size() && host.starts_with(name) &&
        host.ends_with(suffix)) {
      return true;
    }
  }
  return false;
}

bool originAllowed(std::optional<std::string_view> origin, unsigned short port) {
  if (!origin) return true;
  std::string_view o = *origin;
  if (!o.starts_with("http://")) return false;
  return hostAllowed(o.substr(7), port);
}

Target splitTarget(std::string_view target) {
  auto q = target.find('?');
  if (q == std::string_view::npos) return {target, {}};
  return {target.substr(0, q), target.substr(q + 1)};
}

std::optional<std::string_view> queryParam(std::string_view query, std::string_view name) {
  while (!query.empty()) {
    auto amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    auto eq = pair.find('=');
    std::string_view key = pair.substr(0, eq);
    if (key == name) {
      return eq == std::string_view::npos ? std::string_view{} : pair.substr(eq + 1);
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return std::nullopt;
}

}  // namespace pluvara::web
