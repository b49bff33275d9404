// The proxy password key across runs whose keyring comes and goes: whatever the order, no sealed
// password is ever lost, and no key is ever replaced.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "internal/platform/secret.hpp"
#include "internal/store/store.hpp"
#include "tests/store/store_fixture.hpp"

namespace pluvara::testing {
namespace {

namespace fs = std::filesystem;
using platform::KeyringAnswer;
using ::testing::StartsWith;

enum class Mode { Available, NoBus, Failing };

const char* name(Mode m) {
  switch (m) {
    case Mode::Available:
      return "keyring";
    case Mode::NoBus:
      return "no-bus";
    case Mode::Failing:
      return "failing";
  }
  return "?";
}

// A keyring whose content outlives the runs and whose answers each run chooses.
class FakeKeyring final : public platform::Keyring {
 public:
  Mode mode = Mode::Available;
  std::optional<std::string> item;
  int replaced = 0;  // stores over an existing item

  KeyringAnswer lookup() override {
    switch (mode) {
      case Mode::NoBus:
        return {KeyringAnswer::Kind::Unavailable, "没有会话总线"};
      case Mode::Failing:
        return {KeyringAnswer::Kind::Failed, "Cannot autolaunch D-Bus without X11 $DISPLAY"};
      case Mode::Available:
        break;
    }
    if (!item) return {KeyringAnswer::Kind::Absent, {}};
    return {KeyringAnswer::Kind::Found, *item};
  }

  Status store(const std::string& text) override {
    if (mode != Mode::Available) return fail("keyring not reachable");
    if (item) ++replaced;
    item = text;
    return {};
  }
};

std::string fileBytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct Sealed {
  std::string plain;
  std::string bytes;  // proxy_pass as written when it was sealed
};

class KeyHistory {
 public:
  KeyHistory() { fs::create_directories(data_); }

  // One start of the program: load the key, open the store, let the user look at and save
  // every avatar as shown, and try to add one with a new password.
  void run(Mode mode, const std::string& label) {
    SCOPED_TRACE(label);
    keyring_.mode = mode;
    auto secret = platform::loadUserSecret(config_, keyring_, anySealed());
    auto opened = store::Store::Open(data_, secret);
    ASSERT_TRUE(opened) << opened.error().message;
    auto& db = **opened;
    checkKeysKept();

    auto json = nlohmann::json::parse(db.ListAvatarsJson().value());
    for (auto& [id, sealed] : sealed_) {
      SCOPED_TRACE(id);
      auto a = db.GetAvatar(id).value();
      ASSERT_TRUE(a);
      if (a->ProxyPassUnreadable) {
        EXPECT_EQ(a->ProxyPass, "");
        ++unreadable_;
      } else {
        EXPECT_EQ(a->ProxyPass, sealed.plain);
      }
      const auto& shown =
          *std::find_if(json.begin(), json.end(), [&](const auto& j) { return j["id"] == id; });
      EXPECT_EQ(shown.value("proxyPasswordUnreadable", false), a->ProxyPassUnreadable);
      // The page sends back what it shows: the empty password of an unreadable one.
      ASSERT_TRUE(db.UpdateAvatar(*a));
      if (a->ProxyPassUnreadable) {
        EXPECT_EQ(storedBytes(id), sealed.bytes) << "the sealed password was rewritten";
      } else {
        // Sealed afresh (a new nonce) under the key of this run.
        sealed.bytes = storedBytes(id);
        EXPECT_EQ(db.GetAvatar(id).value()->ProxyPass, sealed.plain);
      }
    }

    models::Avatar fresh;
    fresh.ID = "a" + std::to_string(sealed_.size());
    fresh.Name = fresh.ID;
    fresh.ProxyPass = "pw-" + fresh.ID;
    auto created = db.CreateAvatar(fresh);
    if (secret->hasKey()) {
      ASSERT_TRUE(created) << created.error().message;
      sealed_[fresh.ID] = {fresh.ProxyPass, storedBytes(fresh.ID)};
    } else {
      ASSERT_FALSE(created);
      EXPECT_THAT(created.error().message, StartsWith("无法加密代理密码: "));
      EXPECT_FALSE(db.GetAvatar(fresh.ID).value());
    }
  }

  // Everything sealed so far must open with the key that a good run finds.
  void expectAllReadable() {
    keyring_.mode = Mode::Available;
    auto secret = platform::loadUserSecret(config_, keyring_, anySealed());
    auto db = store::Store::Open(data_, secret).value();
    for (const auto& [id, sealed] : sealed_) {
      SCOPED_TRACE(id);
      auto a = db->GetAvatar(id).value();
      EXPECT_FALSE(a->ProxyPassUnreadable);
      EXPECT_EQ(a->ProxyPass, sealed.plain);
    }
  }

  void forgetMarker() {
    fs::remove(keyFile());
    keyFileBytes_.reset();
  }
  bool keyFileHoldsKey() const { return fs::file_size(keyFile()) == platform::Secret::kKeySize; }
  const std::map<std::string, Sealed>& sealed() const { return sealed_; }
  int unreadableSeen() const { return unreadable_; }
  void resetCounters() { unreadable_ = 0; }

 private:
  fs::path keyFile() const { return config_ / "pluvara" / "secret.key"; }

  // What Store::Open asks before it loads the user's key.
  bool anySealed() const {
    auto db = store::Store::Open(data_, platform::Secret::withoutKey("probe")).value();
    return db->holdsSealedPasswords();
  }

  std::string storedBytes(const std::string& id) const {
    return rawQuery(data_, "SELECT proxy_pass FROM avatars WHERE id = '" + id + "'").at(0).at(0);
  }

  // Once written, neither the key file nor the keyring item ever changes.
  void checkKeysKept() {
    EXPECT_EQ(keyring_.replaced, 0);
    if (keyringItem_) {
      EXPECT_EQ(keyring_.item, keyringItem_);
    }
    if (!keyringItem_ && keyring_.item) keyringItem_ = keyring_.item;
    if (fs::exists(keyFile())) {
      const std::string now = fileBytes(keyFile());
      if (keyFileBytes_) {
        EXPECT_EQ(now, *keyFileBytes_);
      }
      keyFileBytes_ = now;
    }
  }

  TempDir tmp_;
  fs::path config_ = tmp_ / "config";
  fs::path data_ = tmp_ / "data";
  FakeKeyring keyring_;
  std::map<std::string, Sealed> sealed_;
  std::optional<std::string> keyringItem_;
  std::optional<std::string> keyFileBytes_;
  int unreadable_ = 0;
};

enum class Start { Fresh, KeyFile, KeyringWithoutMarker };

TEST(SecretKeyTest, NoSealedPasswordIsLostWhateverTheKeyringDoes) {
  const std::vector<Mode> modes = {Mode::Available, Mode::NoBus, Mode::Failing};
  for (Start start : {Start::Fresh, Start::KeyFile, Start::KeyringWithoutMarker}) {
    for (Mode m1 : modes) {
      for (Mode m2 : modes) {
        for (Mode m3 : modes) {
          const std::vector<Mode> runs = {m1, m2, m3};
          std::string label = "start " + std::to_string(static_cast<int>(start)) + ":";
          for (Mode m : runs) label += std::string(" ") + name(m);
          SCOPED_TRACE(label);

          KeyHistory h;
          if (start == Start::KeyFile) {
            h.run(Mode::NoBus, "earlier run without a bus");
            ASSERT_TRUE(h.keyFileHoldsKey());
          } else if (start == Start::KeyringWithoutMarker) {
            // What an earlier version left: the key in the keyring and nothing on disk.
            h.run(Mode::Available, "earlier run with the keyring");
            // A run without a keyring before the key is recorded must not make a new one:
            // the sealed passwords in data.db show that a key exists somewhere.
            h.forgetMarker();
          }
          for (std::size_t i = 0; i < runs.size(); ++i) {
            h.run(runs[i], "run " + std::to_string(i + 1) + " " + name(runs[i]));
          }
          h.expectAllReadable();
          if (::testing::Test::HasFailure()) return;
        }
      }
    }
  }
}

// The failing and absent cases in detail: the store still opens and lists, only a new password
// cannot be sealed; the stored value survives a save and a later good run opens it again.
TEST(SecretKeyTest, FailingKeyringKeepsTheStoreUsableAndMakesNoKey) {
  KeyHistory h;
  h.run(Mode::Available, "first run");
  h.run(Mode::Failing, "keyring fails");
  EXPECT_EQ(h.unreadableSeen(), 1);
  h.resetCounters();
  h.run(Mode::NoBus, "no bus");
  EXPECT_EQ(h.unreadableSeen(), 1);
  h.expectAllReadable();
  EXPECT_EQ(h.sealed().size(), 1u);
}

TEST(SecretKeyTest, UnreadableKeyFileIsNeitherReplacedNorFatal) {
  TempDir tmp;
  fs::create_directories(tmp / "config" / "pluvara");
  std::ofstream(tmp / "config" / "pluvara" / "secret.key") << "short";
  FakeKeyring keyring;
  auto secret = platform::loadUserSecret(tmp / "config", keyring);
  EXPECT_FALSE(secret->hasKey());
  EXPECT_THAT(secret->missingReason(), StartsWith("密钥文件已损坏: "));
  EXPECT_EQ(fileBytes(tmp / "config" / "pluvara" / "secret.key"), "short");
  EXPECT_FALSE(keyring.item);
  EXPECT_EQ(secret->open("plain-legacy"), "plain-legacy");
  EXPECT_EQ(secret->open("pv1:AAAA"), std::nullopt);
  EXPECT_EQ(secret->seal(""), "");
}

// Typing a new password replaces an unreadable one; clearing a readable one clears it.
TEST(SecretKeyTest, NewPasswordReplacesAnUnreadableOne) {
  TempDir dir;
  {
    auto db = store::Store::Open(dir.path(), testSecret(1)).value();
    models::Avatar a;
    a.ID = "x";
    a.Name = "x";
    a.ProxyPass = "old";
    ASSERT_TRUE(db->CreateAvatar(a));
    a.ID = "y";
    ASSERT_TRUE(db->CreateAvatar(a));
  }
  auto db = store::Store::Open(dir.path(), testSecret(2)).value();
  auto x = db->GetAvatar("x").value().value();
  ASSERT_TRUE(x.ProxyPassUnreadable);
  x.ProxyPass = "new";
  ASSERT_TRUE(db->UpdateAvatar(x));
  auto again = db->GetAvatar("x").value().value();
  EXPECT_FALSE(again.ProxyPassUnreadable);
  EXPECT_EQ(again.ProxyPass, "new");
  again.ProxyPass = "";
  ASSERT_TRUE(db->UpdateAvatar(again));
  EXPECT_EQ(rawQuery(dir.path(), "SELECT proxy_pass FROM avatars WHERE id = 'x'")[0][0], "");
  // The other one, still sealed under the first key, is untouched and opens with it.
  db.reset();
  auto first = store::Store::Open(dir.path(), testSecret(1)).value();
  EXPECT_EQ(first->GetAvatar("y").value()->ProxyPass, "old");
}

}  // namespace
}  // namespace pluvara::testing
