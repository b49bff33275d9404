#pragma once
// Protection of the proxy password at rest: libsodium secretbox under a per-user key kept
// outside data.db (the desktop keyring when a Secret Service answers, else a 0600 key file).

#include <array>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "internal/util/error.hpp"

namespace pluvara::platform {

class Secret {
 public:
  static constexpr std::size_t kKeySize = 32;
  using Key = std::array<unsigned char, kKeySize>;

  explicit Secret(const Key& key);

  // "pv1:" + base64(nonce || box). The empty text stays empty.
  std::string seal(std::string_view plain) const;
  // A value without the prefix is an older plain password and is returned unchanged; a sealed
  // value that cannot be opened (another key) gives the empty text.
  std::string open(std::string_view stored) const;

 private:
  Key key_;
};

// The user's key: from the keyring (only when a session bus is announced), else from
// configDir/pluvara/secret.key, created with mode 0600 on first use.
Result<std::shared_ptr<const Secret>> loadUserSecret(const std::filesystem::path& configDir);
// $XDG_CONFIG_HOME, else $HOME/.config.
std::filesystem::path userConfigDir();

}  // namespace pluvara::platform
