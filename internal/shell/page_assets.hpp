#pragma once
// The page files compiled into the program and how they are served: type, policy, origin.
// Free of GTK so pluvara-serve can serve the very same bytes.

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

namespace pluvara::shell {

// One file of the page as the generator writes it.
struct EmbeddedFile {
  const char* path;  // below the site root, '/'-separated, no leading slash
  const unsigned char* data;
  std::size_t size;
};

// Every embedded file (generated at build time by cmake/embed.cmake).
std::span<const EmbeddedFile> embeddedFiles();

struct PageFile {
  std::string_view path;
  std::string_view mime;
  std::string_view bytes;
};

// The file a request path names: "/" and "" give index.html, a leading slash is optional, a query
// or fragment is ignored. Nothing when no such file is embedded.
std::optional<PageFile> findPageFile(std::string_view requestPath);

// Content type by file extension, case-insensitive; module scripts need a JavaScript type or the
// web view refuses to run them. Unknown extensions are served as opaque bytes.
std::string_view mimeType(std::string_view path);

// Sent with every page file: our own scripts and styles only, no frames, no plugins.
std::string_view contentSecurityPolicy();

// The page's own origin in the desktop window.
inline constexpr std::string_view kAppScheme = "app";
inline constexpr std::string_view kAppOrigin = "app://pluvara";
inline constexpr std::string_view kStartUri = "app://pluvara/";

// Whether uri lies on the page's own origin (scheme and host exactly, any path).
bool isAppUri(std::string_view uri);

}  // namespace pluvara::shell
