#pragma once
// Protection of the proxy password at rest: libsodium secretbox under a per-user key kept
// outside data.db (the desktop keyring when a Secret Service answers, else a 0600 key file).

#include <array>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "internal/util/error.hpp"

namespace pluvara::platform {

class Secret {
 public:
  static constexpr std::size_t kKeySize = 32;
  using Key = std::array<unsigned char, kKeySize>;

  explicit Secret(const Key& key);
  // A Secret that cannot seal or open anything, because the user's key could not be read;
  // reason says why, in the user's words.
  static std::shared_ptr<const Secret> withoutKey(std::string reason);

  bool hasKey() const { return hasKey_; }
  const std::string& missingReason() const { return reason_; }

  // "pv1:" + base64(nonce || box). The empty text stays empty; anything else fails without a key.
  Result<std::string> seal(std::string_view plain) const;
  // A value without the prefix is an older plain password and is returned unchanged. A sealed
  // value that cannot be opened (another key, no key, damaged) gives nothing: the caller must
  // keep the stored bytes, which may open again once the right key is back.
  std::optional<std::string> open(std::string_view stored) const;

 private:
  Secret(std::string reason);

  Key key_{};
  bool hasKey_ = false;
  std::string reason_;
};

// Where the key may live besides the key file, behind an interface so the rules below can be
// tried against every answer a keyring gives.
struct KeyringAnswer {
  enum class Kind {
    Found,        // text holds the stored value
    Absent,       // the keyring answered and holds no key
    Unavailable,  // no keyring on this run: no session bus, or no Secret Service on it
    Failed,       // the keyring could not be asked (locked, timed out, refused); text says why
  };
  Kind kind = Kind::Absent;
  std::string text;
};

class Keyring {
 public:
  virtual ~Keyring() = default;
  virtual KeyringAnswer lookup() = 0;
  virtual Status store(const std::string& text) = 0;
};

// The desktop keyring through libsecret; asked only when a session bus is announced, since
// without one libsecret would try to start a bus of its own.
std::unique_ptr<Keyring> desktopKeyring();

// The user's key. configDir/pluvara/secret.key decides where it lives: it holds either the key
// itself or a marker saying the key is in the keyring, and once written it is never replaced.
// A new key is made only when that file is absent and the keyring answered that it holds none
// (or there is no keyring on this run, which leaves the file as the only place). Whenever the
// key cannot be read the result is a Secret without a key, never a new one.
// sealedExist says whether data.db already holds sealed passwords: then some key was made
// before, and a run without a keyring that finds no key file must not make a new one, since
// that key may be in the keyring of an earlier version that recorded nothing on disk.
std::shared_ptr<const Secret> loadUserSecret(const std::filesystem::path& configDir,
                                             Keyring& keyring, bool sealedExist = false);
std::shared_ptr<const Secret> loadUserSecret(const std::filesystem::path& configDir,
                                             bool sealedExist = false);
// $XDG_CONFIG_HOME, else $HOME/.config.
std::filesystem::path userConfigDir();

}  // namespace pluvara::platform
