#include "internal/shell/page_assets.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>
#include <utility>

namespace pluvara::shell {

namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  std::ranges::transform(out, out.begin(),
                         [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

constexpr std::array<std::pair<std::string_view, std::string_view>, 20> kMimeTypes = {{
    {".html", "text/html; charset=utf-8"},
    {".htm", "text/html; charset=utf-8"},
    {".js", "text/javascript; charset=utf-8"},
    {".mjs", "text/javascript; charset=utf-8"},
    {".css", "text/css; charset=utf-8"},
    {".json", "application/json"},
    {".map", "application/json"},
    {".svg", "image/svg+xml"},
    {".png", "image/png"},
    {".jpg", "image/jpeg"},
    {".jpeg", "image/jpeg"},
    {".gif", "image/gif"},
    {".webp", "image/webp"},
    {".ico", "image/x-icon"},
    {".woff", "font/woff"},
    {".woff2", "font/woff2"},
    {".ttf", "font/ttf"},
    {".otf", "font/otf"},
    {".txt", "text/plain; charset=utf-8"},
    {".wasm", "application/wasm"},
}};

}  // namespace

std::string_view mimeType(std::string_view path) {
  const auto slash = path.rfind('/');
  const auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const auto dot = name.rfind('.');
  if (dot != std::string_view::npos) {
    const std::string ext = lower(name.substr(dot));
    for (const auto& [e, mime] : kMimeTypes) {
      if (e == ext) return mime;
    }
  }
  return "application/octet-stream";
}

std::optional<PageFile> findPageFile(std::string_view requestPath) {
  std::string_view path = requestPath.substr(0, requestPath.find_first_of("?#"));
  while (path.starts_with('/')) path.remove_prefix(1);
  if (path.empty()) path = "index.html";
  for (const auto& f : embeddedFiles()) {
    if (path == f.path) {
      return PageFile{f.path, mimeType(f.path),
                      std::string_view(reinterpret_cast<const char*>(f.data), f.size)};
    }
  }
  return std::nullopt;
}

std::string_view contentSecurityPolicy() {
  return "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
         "img-src 'self' data:; font-src 'self' data:; connect-src 'self'; frame-src 'none'; "
         "child-src 'none'; worker-src 'none'; object-src 'none'; base-uri 'none'; "
         "form-action 'none'";
}

bool isAppUri(std::string_view uri) {
  if (!uri.starts_with(kAppOrigin)) return false;
  const auto rest = uri.substr(kAppOrigin.size());
  // "app://pluvara.evil/" or "app://pluvara:81/" share the prefix but not the origin.
  return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

}  // namespace pluvara::shell
