#include "internal/relay/upstream.hpp"

#include <nlohmann/json.hpp>

namespace pluvara::relay {

namespace {

std::string base64(std::string_view in) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((in.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 2 < in.size(); i += 3) {
    unsigned v = static_cast<unsigned char>(in[i]) << 16 |
                 static_cast<unsigned char>(in[i + 1]) << 8 | static_cast<unsigned char>(in[i + 2]);
    for (int shift : {18, 12, 6, 0}) out += kAlphabet[(v >> shift) & 63];
  }
  if (std::size_t rest = in.size() - i; rest > 0) {
    unsigned v = static_cast<unsigned char>(in[i]) << 16;
    if (rest == 2) v |= static_cast<unsigned char>(in[i + 1]) << 8;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

}  // namespace

std::string joinHostPort(const std::string& host, int port) {
  if (host.find(':') != std::string::npos) return "[" + host + "]:" + std::to_string(port);
  return host + ":" + std::to_string(port);
}

std::string Upstream::authority() const {
  return joinHostPort(host, port);
}

Result<Upstream> upstreamOf(const models::Avatar& a) {
  if (a.ProxyType.empty() || a.ProxyHost.empty()) return fail("未设置代理");
  if (a.ProxyPort < 1 || a.ProxyPort > 65535)
    return fail("代理端口无效: " + std::to_string(a.ProxyPort) + "，应在 1 到 65535 之间");
  Upstream u;
  u.type = a.ProxyType == "socks5" ? "socks5" : "http";
  u.host = a.ProxyHost;
  // An IPv6 literal may come with its brackets.
  if (u.host.size() > 2 && u.host.front() == '[' && u.host.back() == ']')
    u.host = u.host.substr(1, u.host.size() - 2);
  u.port = static_cast<int>(a.ProxyPort);
  u.user = a.ProxyUser;
  u.pass = a.ProxyPass;
  if (u.socks() && (u.user.size() > 255 || u.pass.size() > 255))
    return fail("SOCKS5 代理的用户名和密码各不能超过 255 字节");
  return u;
}

bool needsRelay(const models::Avatar& a) {
  return !a.ProxyType.empty() && !a.ProxyHost.empty() && a.ProxyPort != 0 && !a.ProxyUser.empty();
}

std::string encodeUpstream(const Upstream& u) {
  nlohmann::json j = {
      {"type", u.type}, {"host", u.host}, {"port", u.port}, {"user", u.user}, {"pass", u.pass}};
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

Result<Upstream> decodeUpstream(std::string_view line) {
  auto j = nlohmann::json::parse(line, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return fail("代理设置无法读取");
  Upstream u;
  auto text = [&](const char* key, std::string& out) {
    auto it = j.find(key);
    if (it == j.end() || !it->is_string()) return false;
    out = it->get<std::string>();
    return true;
  };
  auto port = j.find("port");
  if (!text("type", u.type) || !text("host", u.host) || !text("user", u.user) ||
      !text("pass", u.pass) || port == j.end() || !port->is_number_integer())
    return fail("代理设置无法读取");
  u.port = port->get<int>();
  if ((u.type != "http" && u.type != "socks5") || u.host.empty() || u.port < 1 || u.port > 65535)
    return fail("代理设置无效");
  return u;
}

std::string basicCredentials(const Upstream& u) {
  return "Basic " + base64(u.user + ":" + u.pass);
}

}  // namespace pluvara::relay
