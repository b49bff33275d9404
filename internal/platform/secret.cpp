#include "internal/platform/secret.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "internal/platform/paths.hpp"

namespace pluvara::platform {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kPrefix = "pv1:";

std::string toBase64(const unsigned char* data, std::size_t size) {
  std::string out(sodium_base64_encoded_len(size, sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), data, size, sodium_base64_VARIANT_ORIGINAL);
  out.resize(std::strlen(out.c_str()));
  return out;
}

// Every stored password is opened on every listing, so this stays a plain table decoder; the
// encoded text is ciphertext and needs no constant-time handling.
bool fromBase64(std::string_view text, std::vector<unsigned char>& out) {
  static constexpr auto kValue = [] {
    std::array<signed char, 256> t{};
    t.fill(-1);
    const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (int i = 0; i < 64; ++i)
      t[static_cast<unsigned char>(alphabet[i])] = static_cast<signed char>(i);
    return t;
  }();
  if (text.size() % 4 != 0) return false;
  std::size_t pad = 0;
  while (pad < 2 && pad < text.size() && text[text.size() - 1 - pad] == '=') ++pad;
  out.clear();
  out.reserve(text.size() / 4 * 3);
  std::uint32_t acc = 0;
  const std::size_t digits = text.size() - pad;
  for (std::size_t i = 0; i < digits; ++i) {
    const int v = kValue[static_cast<unsigned char>(text[i])];
    if (v < 0) return false;
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    if (i % 4 == 3) {
      out.push_back(static_cast<unsigned char>(acc >> 16));
      out.push_back(static_cast<unsigned char>(acc >> 8));
      out.push_back(static_cast<unsigned char>(acc));
      acc = 0;
    }
  }
  if (pad == 1) {
    acc <<= 6;
    out.push_back(static_cast<unsigned char>(acc >> 16));
    out.push_back(static_cast<unsigned char>(acc >> 8));
  } else if (pad == 2) {
    acc <<= 12;
    out.push_back(static_cast<unsigned char>(acc >> 16));
  }
  return true;
}

constexpr std::string_view kKeyringMarker = "keyring\n";

// Holds an advisory lock on a file for its lifetime, so two processes starting at once agree
// on one key.
class FileLock {
 public:
  explicit FileLock(const fs::path& file) {
    fd_ = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd_ >= 0) {
      while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
      }
    }
  }
  ~FileLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

 private:
  int fd_ = -1;
};

struct KeyFile {
  enum class Kind { Absent, Key, Marker } kind = Kind::Absent;
  Secret::Key key{};
};

Result<KeyFile> readKeyFile(const fs::path& file) {
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    if (errno == ENOENT) return KeyFile{};
    return fail("读取密钥文件失败: " + file.string() + ": " + std::strerror(errno));
  }
  std::array<unsigned char, 64> buf{};
  std::size_t got = 0;
  while (got < buf.size()) {
    ssize_t n = ::read(fd, buf.data() + got, buf.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int err = errno;
      ::close(fd);
      return fail("读取密钥文件失败: " + file.string() + ": " + std::strerror(err));
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  KeyFile out;
  if (got == Secret::kKeySize) {
    out.kind = KeyFile::Kind::Key;
    std::memcpy(out.key.data(), buf.data(), out.key.size());
    sodium_memzero(buf.data(), buf.size());
    return out;
  }
  if (std::string_view(reinterpret_cast<const char*>(buf.data()), got) == kKeyringMarker) {
    out.kind = KeyFile::Kind::Marker;
    return out;
  }
  return fail("密钥文件已损坏: " + file.string());
}

// Writes bytes to a file of its own and links it into place: the file appears whole or not at
// all, and an existing one is never replaced (link fails with EEXIST).
Status writeKeyFileOnce(const fs::path& file, const unsigned char* data, std::size_t size) {
  if (auto ok = makeDirs(file.parent_path()); !ok) return ok;
  const fs::path temp = file.string() + ".new-" + std::to_string(::getpid());
  ::unlink(temp.c_str());
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return fail("创建密钥文件失败: " + file.string() + ": " + std::strerror(errno));
  ssize_t n = ::write(fd, data, size);
  bool synced = ::fsync(fd) == 0;
  ::close(fd);
  if (n != static_cast<ssize_t>(size) || !synced) {
    ::unlink(temp.c_str());
    return fail("写入密钥文件失败: " + file.string());
  }
  const int linked = ::link(temp.c_str(), file.c_str());
  const int err = errno;
  ::unlink(temp.c_str());
  if (linked != 0) return fail("创建密钥文件失败: " + file.string() + ": " + std::strerror(err));
  return {};
}

std::shared_ptr<const Secret> fromKeyringText(const std::string& text) {
  std::vector<unsigned char> raw;
  if (!fromBase64(text, raw) || raw.size() != Secret::kKeySize) {
    return Secret::withoutKey("桌面密钥环中的密钥已损坏");
  }
  Secret::Key key{};
  std::memcpy(key.data(), raw.data(), key.size());
  sodium_memzero(raw.data(), raw.size());
  return std::make_shared<const Secret>(key);
}

std::shared_ptr<const Secret> unreadableKeyring(const KeyringAnswer& answer) {
  switch (answer.kind) {
    case KeyringAnswer::Kind::Absent:
      return Secret::withoutKey("桌面密钥环中找不到代理密码的密钥");
    case KeyringAnswer::Kind::Unavailable:
      return Secret::withoutKey("代理密码的密钥在桌面密钥环中，但本次无法访问密钥环（" +
                                answer.text + "）");
    default:
      return Secret::withoutKey("无法读取桌面密钥环: " + answer.text);
  }
}

}  // namespace

Secret::Secret(const Key& key) : key_(key), hasKey_(true) {}

Secret::Secret(std::string reason) : reason_(std::move(reason)) {}

std::shared_ptr<const Secret> Secret::withoutKey(std::string reason) {
  return std::shared_ptr<const Secret>(new Secret(std::move(reason)));
}

Result<std::string> Secret::seal(std::string_view plain) const {
  if (plain.empty()) return std::string();
  if (!hasKey_) return fail("无法加密代理密码: " + reason_);
  std::vector<unsigned char> buf(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES +
                                 plain.size());
  unsigned char* nonce = buf.data();
  randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
  crypto_secretbox_easy(buf.data() + crypto_secretbox_NONCEBYTES,
                        reinterpret_cast<const unsigned char*>(plain.data()), plain.size(), nonce,
                        key_.data());
  return std::string(kPrefix) + toBase64(buf.data(), buf.size());
}

std::optional<std::string> Secret::open(std::string_view stored) const {
  if (!stored.starts_with(kPrefix)) return std::string(stored);
  if (!hasKey_) return std::nullopt;
  std::vector<unsigned char> raw;
  if (!fromBase64(stored.substr(kPrefix.size()), raw) ||
      raw.size() < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES) {
    return std::nullopt;
  }
  std::string plain(raw.size() - crypto_secretbox_NONCEBYTES - crypto_secretbox_MACBYTES, '\0');
  if (crypto_secretbox_open_easy(
          reinterpret_cast<unsigned char*>(plain.data()), raw.data() + crypto_secretbox_NONCEBYTES,
          raw.size() - crypto_secretbox_NONCEBYTES, raw.data(), key_.data()) != 0) {
    return std::nullopt;
  }
  return plain;
}

fs::path userConfigDir() {
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg) return fs::path(xdg);
  auto home = homeDir();
  return home ? *home / ".config" : fs::path(".config");
}

std::shared_ptr<const Secret> loadUserSecret(const fs::path& configDir, Keyring& keyring,
                                             bool sealedExist) {
  if (sodium_init() < 0) return Secret::withoutKey("无法初始化加密库");
  const fs::path dir = configDir / "pluvara";
  const fs::path file = dir / "secret.key";
  (void)makeDirs(dir);
  FileLock lock(dir / "secret.lock");

  auto found = readKeyFile(file);
  if (!found) return Secret::withoutKey(found.error().message);
  if (found->kind == KeyFile::Kind::Key) {
    auto secret = std::make_shared<const Secret>(found->key);
    sodium_memzero(found->key.data(), found->key.size());
    return secret;
  }
  const KeyringAnswer answer = keyring.lookup();
  if (found->kind == KeyFile::Kind::Marker) {
    if (answer.kind == KeyringAnswer::Kind::Found) return fromKeyringText(answer.text);
    // The marker says a key was stored there: never make another while it may come back.
    return unreadableKeyring(answer);
  }

  // No key file: the keyring is the only other place a key may be.
  switch (answer.kind) {
    case KeyringAnswer::Kind::Found: {
      auto secret = fromKeyringText(answer.text);
      // Record where the key is, so a later run without the keyring never makes a new one.
      if (secret->hasKey()) {
        (void)writeKeyFileOnce(file, reinterpret_cast<const unsigned char*>(kKeyringMarker.data()),
                               kKeyringMarker.size());
      }
      return secret;
    }
    case KeyringAnswer::Kind::Failed:
      return unreadableKeyring(answer);
    case KeyringAnswer::Kind::Unavailable:
      if (sealedExist) return unreadableKeyring(answer);
      break;
    case KeyringAnswer::Kind::Absent:
      break;
  }

  Secret::Key key{};
  randombytes_buf(key.data(), key.size());
  const auto made = std::make_shared<const Secret>(key);
  if (answer.kind == KeyringAnswer::Kind::Absent) {
    std::string text = toBase64(key.data(), key.size());
    const bool stored = static_cast<bool>(keyring.store(text));
    sodium_memzero(text.data(), text.size());
    // The key is in the keyring from here on; a crash before the marker is written leaves it
    // there to be found again, with nothing sealed under it yet.
    if (stored &&
        writeKeyFileOnce(file, reinterpret_cast<const unsigned char*>(kKeyringMarker.data()),
                         kKeyringMarker.size())) {
      sodium_memzero(key.data(), key.size());
      return made;
    }
    if (stored) {
      sodium_memzero(key.data(), key.size());
      return Secret::withoutKey("无法记录密钥位置: " + file.string());
    }
  }
  auto written = writeKeyFileOnce(file, key.data(), key.size());
  sodium_memzero(key.data(), key.size());
  if (!written) return Secret::withoutKey(written.error().message);
  return made;
}

std::shared_ptr<const Secret> loadUserSecret(const fs::path& configDir, bool sealedExist) {
  auto keyring = desktopKeyring();
  return loadUserSecret(configDir, *keyring, sealedExist);
}

}  // namespace pluvara::platform
