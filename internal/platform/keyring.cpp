// The desktop keyring (Secret Service over the session bus) through libsecret.

#include <gio/gio.h>
#include <libsecret/secret.h>
#include <sodium.h>

#include <cstdlib>
#include <string>

#include "internal/platform/secret.hpp"

namespace pluvara::platform {

namespace {

// Items are matched only by the string attribute "purpose"; the entry with a null name ends the
// attribute list.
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

// Without a session bus address libsecret cannot reach the service, so both calls return at once
// instead of trying.
bool busAnnounced() {
  const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  return bus && *bus;
}

// A bus without anyone owning the Secret Service name cannot hold a key on this run; every
// other error may hide one.
bool noService(const GError* error) {
  return g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
         g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER) ||
         g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND);
}

class DesktopKeyring final : public Keyring {
 public:
  // Unavailable means no bus or no service, Failed means any other error, Absent means a
  // successful lookup with no item, and Found carries the stored text.
  KeyringAnswer lookup() override {
    if (!busAnnounced()) return {KeyringAnswer::Kind::Unavailable, "没有会话总线"};
    GError* error = nullptr;
    gchar* text = secret_password_lookup_sync(keyringSchema(), nullptr, &error, "purpose",
                                              "proxy-password", nullptr);
    if (error) {
      KeyringAnswer answer{
          noService(error) ? KeyringAnswer::Kind::Unavailable : KeyringAnswer::Kind::Failed,
          error->message ? error->message : "未知错误"};
      g_error_free(error);
      return answer;
    }
    if (!text) return {KeyringAnswer::Kind::Absent, {}};
    KeyringAnswer answer{KeyringAnswer::Kind::Found, text};
    secret_password_free(text);
    return answer;
  }

  Status store(const std::string& text) override {
    if (!busAnnounced()) return fail("没有会话总线");
    GError* error = nullptr;
    // Stored in the default collection under the same purpose attribute that lookup searches, so a
    // later lookup finds this text; the label is only what keyring tools display.
    gboolean ok = secret_password_store_sync(keyringSchema(), SECRET_COLLECTION_DEFAULT,
                                             "Pluvara proxy password key", text.c_str(), nullptr,
                                             &error, "purpose", "proxy-password", nullptr);
    if (error) {
      std::string why = error->message ? error->message : "未知错误";
      g_error_free(error);
      return fail(why);
    }
    // A false result with no error is still a failure.
    if (!ok) return fail("桌面密钥环拒绝保存");
    return {};
  }
};

}  // namespace

std::unique_ptr<Keyring> desktopKeyring() {
  return std::make_unique<DesktopKeyring>();
}

}  // namespace pluvara::platform
