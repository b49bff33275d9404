#pragma once
// The browser's command line for one avatar.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/models/avatar.hpp"

namespace pluvara::browser {

struct WindowSize {
  int width = 0;
  int height = 0;
  bool operator==(const WindowSize&) const = default;
};

// A window size as a user writes it: two whole numbers of pixels joined by "x", "X", "×" or ",",
// with white space allowed around either number. Nothing for any other text.
std::optional<WindowSize> parseWindowSize(std::string_view text);

// The proxy switch of an avatar, or the empty text when it has no proxy. With a relay port the
// browser goes to the relay on 127.0.0.1 instead, which logs in to the avatar's proxy.
std::string proxyArg(const models::Avatar& a, int relayPort = 0);

// The browser's arguments for an avatar, in the order the browser is given them.
std::vector<std::string> launchArgs(const models::Avatar& a, const std::string& profileDir,
                                    int port, const std::vector<std::string>& extensionDirs,
                                    int relayPort = 0);

}  // namespace pluvara::browser
