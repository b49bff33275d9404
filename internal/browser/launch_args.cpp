#include "internal/browser/launch_args.hpp"

#include <charconv>

namespace pluvara::browser {

namespace {

// X11 and Windows both keep window extents in signed 16 bits.
constexpr int kMaxWindowExtent = 32767;

bool isBlank(char c) {
  return c == ' ' || c == '\t';
}

std::string_view trimBlanks(std::string_view s) {
  while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
  return s;
}

std::optional<int> parseExtent(std::string_view s) {
  s = trimBlanks(s);
  if (s.empty() || s.size() > 5) return std::nullopt;
  int value = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;
  if (value < 1 || value > kMaxWindowExtent) return std::nullopt;
  return value;
}

}  // namespace

std::optional<WindowSize> parseWindowSize(std::string_view text) {
  // "×" is two bytes in UTF-8; every other separator is one.
  for (std::string_view sep : {"x", "X", "\u00d7", ","}) {
    auto at = text.find(sep);
    if (at == std::string_view::npos) continue;
    auto width = parseExtent(text.substr(0, at));
    auto height = parseExtent(text.substr(at + sep.size()));
    if (!width || !height) return std::nullopt;
    return WindowSize{*width, *height};
  }
  return std::nullopt;
}

std::string proxyArg(const models::Avatar& a, int relayPort) {
  // An empty type is "不使用代理", also where an older record kept its host and port.
  if (a.ProxyType.empty() || a.ProxyHost.empty() || a.ProxyPort == 0) return "";
  if (relayPort > 0) return "--proxy-server=http://127.0.0.1:" + std::to_string(relayPort);
  std::string scheme = a.ProxyType == "http" || a.ProxyType == "socks5" ? a.ProxyType : "http";
  return "--proxy-server=" + scheme + "://" + a.ProxyHost + ":" + std::to_string(a.ProxyPort);
}

std::vector<std::string> launchArgs(const models::Avatar& a, const std::string& profileDir,
                                    int port, const std::vector<std::string>& extensionDirs,
                                    int relayPort) {
  std::vector<std::string> args = {
      "--user-data-dir=" + profileDir,
      "--remote-debugging-port=" + std::to_string(port),
      "--no-first-run",
      "--no-default-browser-check",
  };
  if (!a.UA.empty()) args.push_back("--user-agent=" + a.UA);
  // Chromium reads only "W,H" and silently ignores anything else, so the record's own spelling
  // ("1280x800" is what the editor suggests) is translated, and nonsense is left out.
  if (auto size = parseWindowSize(a.Resolution))
    args.push_back("--window-size=" + std::to_string(size->width) + "," +
                   std::to_string(size->height));
  if (!a.Language.empty()) {
    // "--lang" sets the interface language only on Windows; pages learn the language
    // (navigator.language, Accept-Language) from the accepted-languages list.
    args.push_back("--lang=" + a.Language);
    args.push_back("--accept-lang=" + a.Language);
  }
  if (auto proxy = proxyArg(a, relayPort); !proxy.empty()) {
    args.push_back(proxy);
    args.push_back("--proxy-bypass-list=<-loopback>");
    // Otherwise WebRTC reaches STUN servers over UDP past the proxy and a page learns the
    // machine's own addresses.
    args.push_back("--webrtc-ip-handling-policy=disable_non_proxied_udp");
  }
  if (!extensionDirs.empty()) {
    std::string joined;
    for (const auto& dir : extensionDirs) {
      if (!joined.empty()) joined += ",";
      joined += dir;
    }
    args.push_back("--load-extension=" + joined);
  }
  // Start-up addresses are user text: behind the terminator none of them can act as a switch.
  if (!a.StartupURLs.empty()) args.push_back("--");
  for (const auto& url : a.StartupURLs) args.push_back(url);
  return args;
}

}  // namespace pluvara::browser
