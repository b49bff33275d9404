#pragma once
// The one handle of data.db. Every value reaches SQL as a bound parameter; one connection in
// SQLite's serialized mode serves every thread, and each statement runs under the connection's
// lock so that threads never read each other's error texts.

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/models/avatar.hpp"
#include "internal/models/plugin.hpp"
#include "internal/platform/secret.hpp"
#include "internal/util/error.hpp"

struct sqlite3;

namespace pluvara::store {

using models::Avatar;
using models::Plugin;

class Store {
 public:
  // Opens or creates dir/data.db and brings its schema up to date. The cipher protects the
  // proxy password column; Open uses the user's key (keyring or key file) when none is given.
  static Result<std::unique_ptr<Store>> Open(const std::filesystem::path& dir,
                                             std::shared_ptr<const platform::Secret> secret = {});
  ~Store();
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  Status Close();

  // Whether any proxy password in data.db is sealed, so that some key was made before.
  bool holdsSealedPasswords();

  // A missing key gives the empty text and no error.
  Result<std::string> GetSetting(std::string_view key);
  Status SetSetting(std::string_view key, std::string_view value);
  // A setting sealed like a proxy password. Unset reads as the empty text; a value sealed under
  // a key that is not at hand is an error, and is kept until it is replaced.
  Result<std::string> GetSealedSetting(std::string_view key);
  Status SetSealedSetting(std::string_view key, std::string_view plain);

  Result<std::vector<Avatar>> ListAvatars();
  // The JSON text of ListAvatars' result, written row by row: with thousands of avatars the
  // list of records alone costs more than the query.
  Result<std::string> ListAvatarsJson();
  // The same list for readers outside the window: every proxy password empty (none is even
  // opened) and "proxyPasswordSet" telling whether one is stored.
  Result<std::string> ListAvatarsJsonWithoutPasswords();
  Result<std::optional<Avatar>> GetAvatar(std::string_view id);
  // The group goes with the avatar in one transaction.
  Status CreateAvatar(const Avatar& a);
  // All or none, in one transaction: ten thousand pasted proxies take one commit, not ten
  // thousand.
  Status CreateAvatars(const std::vector<Avatar>& list);
  // IDs that name no avatar are passed over; the empty group takes the avatars out of theirs.
  Status SetAvatarsGroup(const std::vector<std::string>& ids, std::string_view group);
  Status UpdateAvatar(const Avatar& a);
  Status DeleteAvatar(std::string_view id);
  Status SetAvatarStatus(std::string_view id, std::string_view status, std::int64_t port);
  // Only ID and DebugPort are filled.
  Result<std::vector<Avatar>> ListRunning();

  Result<std::vector<Plugin>> ListPlugins();
  Result<std::optional<Plugin>> GetPlugin(std::string_view id);
  Status CreatePlugin(const Plugin& p);
  Status DeletePlugin(std::string_view id);
  Status RemovePluginFromAvatars(std::string_view pluginID);
  Status PruneOrphanPluginRefs();

 private:
  Store(sqlite3* db, std::shared_ptr<const platform::Secret> secret);
  Status migrate();

  sqlite3* db_;
  std::shared_ptr<const platform::Secret> secret_;
  std::mutex mu_;
};

// The compact JSON array text stored in startup_urls and plugin_ids, with <, > and & escaped.
std::string encodeList(const std::vector<std::string>& list);
// Any JSON array of strings; anything else (or NULL) reads as the empty list.
std::vector<std::string> decodeList(const char* text);

}  // namespace pluvara::store
