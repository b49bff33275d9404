#pragma once
// The one handle of data.db. Every value reaches SQL as a bound parameter; one connection in
// SQLite's serialized mode serves every thread, and each statement runs under the connection's
// lock so that threads never read each other's error texts.

#include <atomic>
#include <cstdint>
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

  // Grows with every write to data.db made through this handle: records, statuses, plugins,
  // settings. Reads leave it alone, so a caller that saw the same number twice knows the lists
  // are unchanged in between. Only this process's writes count; one process at a time holds a
  // data directory (instance.lock).
  std::uint64_t Revision() const { return revision_.load(std::memory_order_acquire); }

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
  // Counts a write once it is done (under mu_), so a reader that sees the new number and then
  // lists finds the write in place.
  Status wrote(Status s);

  sqlite3* db_;
  std::shared_ptr<const platform::Secret> secret_;
  std::mutex mu_;
  std::atomic<std::uint64_t> revision_{1};
  // The size of the last list text: the next one is reserved at once instead of growing by
  // doubling, which at thousands of avatars copied and touched twice the memory it needed.
  std::size_t listBytesHint_ = 0;
};

// The compact JSON array text stored in startup_urls and plugin_ids, with <, > and & escaped.
std::string encodeList(const std::vector<std::string>& list);
// Any JSON array of strings; anything else (or NULL) reads as the empty list.
std::vector<std::string> decodeList(const char* text);

}  // namespace pluvara::store
