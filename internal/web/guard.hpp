#pragma once
// Who may talk to a loopback server: the holder of its token or key, on the address it names.

#include <optional>
#include <string>
#include <string_view>

namespace pluvara::web {

// 32 random bytes as 64 lowercase hex digits.
std::string newToken();

// Compares in time that depends only on the lengths, so the token cannot be guessed byte by byte.
bool sameToken(std::string_view given, std::string_view token);

// Host must name the loopback address or localhost with our port, exactly; anything else may be
// a DNS-rebound name that a foreign page resolved to 127.0.0.1.
bool hostAllowed(std::string_view host, unsigned short port);

// An absent Origin is fine (same-origin GETs and non-browser clients send none); a present one
// must be our own.
bool originAllowed(std::optional<std::string_view> origin, unsigned short port);

// Splits a request target "/path?query" into its path and query.
struct Target {
  std::string_view path;
  std::string_view query;
};
Target splitTarget(std::string_view target);

// The raw value of a query parameter; nothing when it is missing.
std::optional<std::string_view> queryParam(std::string_view query, std::string_view name);

}  // namespace pluvara::web
