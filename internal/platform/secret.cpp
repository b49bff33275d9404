#include "internal/platform/secret.hpp"

#include <fcntl.h>
#include <libsecret/secret.h>
#include <sodium.h>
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

const SecretSchema* keyringSchema() {
  static const SecretSchema schema = {
      "app.pluvara.ProxyKey",
      SECRET_SCHEMA_NONE,
      {{"purpose", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
      0,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr};
  return &schema;
}

// The keyring is asked only when a session bus is announced: without one libsecret would try to
// start a bus of its own, which may hang on a machine without a desktop.
bool keyringUsable() {
  const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  return bus && *bus;
}

bool keyringLoad(Secret::Key& key) {
  GError* error = nullptr;
  gchar* text = secret_password_lookup_sync(keyringSchema(), nullptr, &error, "purpose",
                                            "proxy-password", nullptr);
  if (error) {
    g_error_free(error);
    return false;
  }
  if (!text) return false;
  std::vector<unsigned char> raw;
  bool ok = fromBase64(text, raw) && raw.size() == key.size();
  if (ok) std::memcpy(key.data(), raw.data(), key.size());
  secret_password_free(text);
  return ok;
}

bool keyringStore(const Secret::Key& key) {
  GError* error = nullptr;
  std::string text = toBase64(key.data(), key.size());
  gboolean ok = secret_password_store_sync(keyringSchema(), SECRET_COLLECTION_DEFAULT,
                                           "Pluvara proxy password key", text.c_str(), nullptr,
                                           &error, "purpose", "proxy-password", nullptr);
  sodium_memzero(text.data(), text.size());
  if (error) {
    g_error_free(error);
    return false;
  }
  return ok;
}

Result<bool> fileLoad(const fs::path& file, Secret::Key& key) {
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    if (errno == ENOENT) return false;
    return fail("读取密钥文件失败: " + file.string() + ": " + std::strerror(errno));
  }
  ssize_t n = ::read(fd, key.data(), key.size());
  ::close(fd);
  if (n != static_cast<ssize_t>(key.size())) return fail("密钥文件已损坏: " + file.string());
  return true;
}

Status fileCreate(const fs::path& file, const Secret::Key& key) {
  if (auto ok = makeDirs(file.parent_path()); !ok) return ok;
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return fail("创建密钥文件失败: " + file.string() + ": " + std::strerror(errno));
  ssize_t n = ::write(fd, key.data(), key.size());
  bool synced = ::fsync(fd) == 0;
  ::close(fd);
  if (n != static_cast<ssize_t>(key.size()) || !synced) {
    ::unlink(file.c_str());
    return fail("写入密钥文件失败: " + file.string());
  }
  return {};
}

}  // namespace

Secret::Secret(const Key& key) : key_(key) {}

std::string Secret::seal(std::string_view plain) const {
  if (plain.empty()) return {};
  std::vector<unsigned char> buf(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES +
                                 plain.size());
  unsigned char* nonce = buf.data();
  randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
  crypto_secretbox_easy(buf.data() + crypto_secretbox_NONCEBYTES,
                        reinterpret_cast<const unsigned char*>(plain.data()), plain.size(), nonce,
                        key_.data());
  return std::string(kPrefix) + toBase64(buf.data(), buf.size());
}

std::string Secret::open(std::string_view stored) const {
  if (!stored.starts_with(kPrefix)) return std::string(stored);
  std::vector<unsigned char> raw;
  if (!fromBase64(stored.substr(kPrefix.size()), raw) ||
      raw.size() < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES) {
    return {};
  }
  std::string plain(raw.size() - crypto_secretbox_NONCEBYTES - crypto_secretbox_MACBYTES, '\0');
  if (crypto_secretbox_open_easy(
          reinterpret_cast<unsigned char*>(plain.data()), raw.data() + crypto_secretbox_NONCEBYTES,
          raw.size() - crypto_secretbox_NONCEBYTES, raw.data(), key_.data()) != 0) {
    return {};
  }
  return plain;
}

fs::path userConfigDir() {
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg) return fs::path(xdg);
  auto home = homeDir();
  return home ? *home / ".config" : fs::path(".config");
}

Result<std::shared_ptr<const Secret>> loadUserSecret(const fs::path& configDir) {
  if (sodium_init() < 0) return fail("无法初始化加密库");
  Secret::Key key{};
  if (keyringUsable() && keyringLoad(key)) return std::make_shared<const Secret>(key);

  const fs::path file = configDir / "pluvara" / "secret.key";
  auto loaded = fileLoad(file, key);
  if (!loaded) return std::unexpected(loaded.error());
  if (*loaded) return std::make_shared<const Secret>(key);

  randombytes_buf(key.data(), key.size());
  if (keyringUsable() && keyringStore(key)) return std::make_shared<const Secret>(key);
  if (auto ok = fileCreate(file, key); !ok) {
    // Another process may have created the file at the same moment: use its key.
    if (auto again = fileLoad(file, key); again && *again) {
      return std::make_shared<const Secret>(key);
    }
    return std::unexpected(ok.error());
  }
  return std::make_shared<const Secret>(key);
}

}  // namespace pluvara::platform
