#include "internal/store/store.hpp"

#include <sqlite3.h>

#include <set>
#include <unordered_map>

#include "internal/models/json.hpp"
#include "internal/store/statement.hpp"

namespace pluvara::store {

namespace {

constexpr const char* kAvatarColumns =
    "id, name, emoji, proxy_type, proxy_host, proxy_port, proxy_user, proxy_pass, ua, "
    "resolution, timezone, language, startup_urls, plugin_ids, user_data_dir, debug_port, "
    "status, show_title, created_at";

// Avatars created in one batch share their second; the row order keeps them in creation order.
constexpr const char* kAvatarOrder = " ORDER BY created_at ASC, rowid ASC";

constexpr const char* kPluginColumns =
    "id, name, version, description, dir_path, source_zip, created_at";

constexpr const char* kCreateAvatars = R"(CREATE TABLE IF NOT EXISTS avatars (
  id TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  emoji TEXT NOT NULL DEFAULT '🦊',
  proxy_type TEXT NOT NULL DEFAULT '',
  proxy_host TEXT NOT NULL DEFAULT '',
  proxy_port INTEGER NOT NULL DEFAULT 0,
  proxy_user TEXT NOT NULL DEFAULT '',
  proxy_pass TEXT NOT NULL DEFAULT '',
  ua TEXT NOT NULL DEFAULT '',
  resolution TEXT NOT NULL DEFAULT '',
  timezone TEXT NOT NULL DEFAULT '',
  language TEXT NOT NULL DEFAULT '',
  startup_urls TEXT NOT NULL DEFAULT '[]',
  plugin_ids TEXT NOT NULL DEFAULT '[]',
  user_data_dir TEXT NOT NULL DEFAULT '',
  debug_port INTEGER NOT NULL DEFAULT 0,
  status TEXT NOT NULL DEFAULT 'stopped',
  show_title INTEGER NOT NULL DEFAULT 0,
  created_at INTEGER NOT NULL DEFAULT 0
))";

constexpr const char* kCreatePlugins = R"(CREATE TABLE IF NOT EXISTS plugins (
  id TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  version TEXT NOT NULL DEFAULT '',
  description TEXT NOT NULL DEFAULT '',
  dir_path TEXT NOT NULL DEFAULT '',
  source_zip TEXT NOT NULL DEFAULT '',
  created_at INTEGER NOT NULL DEFAULT 0
))";

// Groups live beside the avatars table rather than in it: its columns are the file format, and
// a database without this table is simply one where no avatar has a group.
constexpr const char* kCreateGroups = R"(CREATE TABLE IF NOT EXISTS avatar_groups (
  avatar_id TEXT PRIMARY KEY,
  group_name TEXT NOT NULL DEFAULT ''
))";

constexpr const char* kCreateSettings = R"(CREATE TABLE IF NOT EXISTS settings (
  key TEXT PRIMARY KEY,
  value TEXT NOT NULL DEFAULT ''
))";

// Reads the current row of a statement into an Avatar; shared by the single-row read and the
// listing so both decode the same way.
class RowScanner {
 public:
  explicit RowScanner(const Statement& s) : s_(s) {}
  const Statement& row() const { return s_; }

 private:
  const Statement& s_;
};

// Assigns into an existing record so a listing can reuse one record's buffers for every row.
void scanAvatarInto(const RowScanner& scanner, const platform::Secret& secret, Avatar& a) {
  const Statement& s = scanner.row();
  s.textInto(0, a.ID);
  s.textInto(1, a.Name);
  s.textInto(2, a.Emoji);
  s.textInto(3, a.ProxyType);
  s.textInto(4, a.ProxyHost);
  a.ProxyPort = s.integer(5);
  s.textInto(6, a.ProxyUser);
  auto pass = secret.open(s.text(7));
  a.ProxyPassUnreadable = !pass;
  a.ProxyPass = pass ? std::move(*pass) : std::string();
  s.textInto(8, a.UA);
  s.textInto(9, a.Resolution);
  s.textInto(10, a.Timezone);
  s.textInto(11, a.Language);
  a.StartupURLs = decodeList(s.rawText(12));
  a.PluginIDs = decodeList(s.rawText(13));
  s.textInto(14, a.UserDataDir);
  a.DebugPort = s.integer(15);
  s.textInto(16, a.Status);
  a.ShowTitle = s.integer(17) == 1;
  a.CreatedAt = s.integer(18);
}

using GroupMap = std::unordered_map<std::string, std::string>;

// The groups read apart from the avatars and matched in memory: a join made listing ten
// thousand avatars measurably slower (the planner walks the avatars by their ID index for it),
// while most avatars have no group row and a hash look-up costs next to nothing.
Result<GroupMap> readGroups(sqlite3* db) {
  Statement s(db, "SELECT avatar_id, group_name FROM avatar_groups");
  GroupMap out;
  int rc;
  while ((rc = s.step()) == SQLITE_ROW) out.emplace(s.text(0), s.text(1));
  if (rc != SQLITE_DONE) return s.error();
  return out;
}

void setGroup(const GroupMap& groups, Avatar& a) {
  auto it = groups.find(a.ID);
  if (it == groups.end()) {
    a.Group.clear();
  } else {
    a.Group = it->second;
  }
}

Avatar scanAvatar(const RowScanner& scanner, const platform::Secret& secret) {
  Avatar a;
  scanAvatarInto(scanner, secret, a);
  return a;
}

Plugin scanPlugin(const Statement& s) {
  Plugin p;
  p.ID = s.text(0);
  p.Name = s.text(1);
  p.Version = s.text(2);
  p.Description = s.text(3);
  p.DirPath = s.text(4);
  p.SourceZip = s.text(5);
  p.CreatedAt = s.integer(6);
  return p;
}

struct Update {
  std::string id;
  std::string pluginIDs;
};

// Runs body between BEGIN and COMMIT, rolling back when it fails. The caller holds the lock.
template <class Body>
Status inTransaction(sqlite3* db, Body body) {
  if (auto ok = Statement(db, "BEGIN IMMEDIATE").run(); !ok) return ok;
  Status done = body();
  if (done) done = Statement(db, "COMMIT").run();
  if (!done) (void)Statement(db, "ROLLBACK").run();
  return done;
}

// An empty group is stored as no row, so that "no group" has one form only.
Status writeGroup(sqlite3* db, std::string_view id, std::string_view group) {
  if (group.empty()) {
    Statement s(db, "DELETE FROM avatar_groups WHERE avatar_id = ?");
    s.bindAll(id);
    return s.run();
  }
  Statement s(db,
              "INSERT INTO avatar_groups (avatar_id, group_name) VALUES (?, ?) "
              "ON CONFLICT(avatar_id) DO UPDATE SET group_name = excluded.group_name");
  s.bindAll(id, group);
  return s.run();
}

Status insertAvatar(sqlite3* db, const Avatar& a, const std::string& sealedPass) {
  Statement s(db, std::string("INSERT INTO avatars (") + kAvatarColumns +
                      ") VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
  s.bindAll(a.ID, a.Name, a.Emoji, a.ProxyType, a.ProxyHost, a.ProxyPort, a.ProxyUser, sealedPass,
            a.UA, a.Resolution, a.Timezone, a.Language, encodeList(a.StartupURLs),
            encodeList(a.PluginIDs), a.UserDataDir, a.DebugPort, a.Status, a.ShowTitle,
            a.CreatedAt);
  if (auto ok = s.run(); !ok) return ok;
  if (a.Group.empty()) return {};
  return writeGroup(db, a.ID, a.Group);
}

}  // namespace

Store::Store(sqlite3* db, std::shared_ptr<const platform::Secret> secret)
    : db_(db), secret_(std::move(secret)) {}

Store::~Store() {
  sqlite3_close_v2(db_);
}

Result<std::unique_ptr<Store>> Store::Open(const std::filesystem::path& dir,
                                           std::shared_ptr<const platform::Secret> secret) {
  const std::string file = (dir / "data.db").string();
  sqlite3* db = nullptr;
  // Every use of the connection, its statements and its error text happens under mu_, so
  // SQLite's own mutex (taken again on every column read) would only add cost.
  int rc = sqlite3_open_v2(
      file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    std::string text = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    sqlite3_close_v2(db);
    return fail("打开数据库失败 " + file + ": " + text);
  }
  // Room for every page of a large list (10,000 avatars take about 8 MiB): with SQLite's
  // default of 2 MiB each listing read the whole file again from the kernel. The cache only
  // grows as far as the file does.
  (void)sqlite3_exec(db, "PRAGMA cache_size = -32768", nullptr, nullptr, nullptr);
  std::unique_ptr<Store> store(new Store(db, std::move(secret)));
  if (auto ok = store->migrate(); !ok) {
    return fail("打开数据库失败 " + file + ": " + ok.error().message);
  }
  // A key that cannot be read leaves the store usable: only sealing a new password fails.
  if (!store->secret_) {
    store->secret_ =
        platform::loadUserSecret(platform::userConfigDir(), store->holdsSealedPasswords());
  }
  return store;
}

Status Store::migrate() {
  std::lock_guard lock(mu_);
  for (const char* sql : {kCreateAvatars, kCreatePlugins, kCreateSettings, kCreateGroups}) {
    Statement s(db_, sql);
    if (auto ok = s.run(); !ok) return ok;
  }
  // Databases from before the title lock lack this column; on newer ones it fails harmlessly.
  Statement alter(db_, "ALTER TABLE avatars ADD COLUMN show_title INTEGER NOT NULL DEFAULT 0");
  (void)alter.run();
  return {};
}

Status Store::wrote(Status s) {
  // A failed statement may still have changed something (a partial multi-row update); one
  // needless reload is cheaper than a missed one.
  revision_.fetch_add(1, std::memory_order_acq_rel);
  return s;
}

bool Store::holdsSealedPasswords() {
  std::lock_guard lock(mu_);
  Statement s(db_, "SELECT 1 FROM avatars WHERE substr(proxy_pass, 1, 4) = 'pv1:' LIMIT 1");
  // When unsure, say yes: the cost is a run without a new key, never a lost one.
  return s.step() != SQLITE_DONE;
}

Status Store::Close() {
  std::lock_guard lock(mu_);
  if (!db_) return {};
  int rc = sqlite3_close_v2(db_);
  db_ = nullptr;
  if (rc != SQLITE_OK) return fail(sqlite3_errstr(rc));
  return {};
}

Result<std::string> Store::GetSetting(std::string_view key) {
  std::lock_guard lock(mu_);
  Statement s(db_, "SELECT value FROM settings WHERE key = ?");
  s.bindAll(key);
  int rc = s.step();
  if (rc == SQLITE_ROW) return s.text(0);
  if (rc == SQLITE_DONE) return std::string();
  return s.error();
}

Status Store::SetSetting(std::string_view key, std::string_view value) {
  std::lock_guard lock(mu_);
  Statement s(db_,
              "INSERT INTO settings (key, value) VALUES (?, ?) "
              "ON CONFLICT(key) DO UPDATE SET value = excluded.value");
  s.bindAll(key, value);
  return wrote(s.run());
}

Result<std::string> Store::GetSealedSetting(std::string_view key) {
  auto stored = GetSetting(key);
  if (!stored) return stored;
  auto plain = secret_->open(*stored);
  if (!plain) {
    const std::string& why = secret_->missingReason();
    return fail("无法读取已保存的密钥" + (why.empty() ? std::string() : ": " + why));
  }
  return std::move(*plain);
}

Status Store::SetSealedSetting(std::string_view key, std::string_view plain) {
  auto sealed = secret_->seal(plain);
  if (!sealed) return std::unexpected(sealed.error());
  return SetSetting(key, *sealed);
}

Result<std::vector<Avatar>> Store::ListAvatars() {
  std::lock_guard lock(mu_);
  auto groups = readGroups(db_);
  if (!groups) return std::unexpected(groups.error());
  Statement s(db_, std::string("SELECT ") + kAvatarColumns + " FROM avatars" + kAvatarOrder);
  std::vector<Avatar> out;
  int rc;
  while ((rc = s.step()) == SQLITE_ROW) {
    out.push_back(scanAvatar(RowScanner(s), *secret_));
    setGroup(*groups, out.back());
  }
  if (rc != SQLITE_DONE) return s.error();
  return out;
}

Result<std::string> Store::ListAvatarsJson() {
  std::lock_guard lock(mu_);
  auto groups = readGroups(db_);
  if (!groups) return std::unexpected(groups.error());
  Statement s(db_, std::string("SELECT ") + kAvatarColumns + " FROM avatars" + kAvatarOrder);
  std::string out;
  out.reserve(listBytesHint_ + listBytesHint_ / 16 + 2);
  out += '[';
  Avatar a;
  int rc;
  while ((rc = s.step()) == SQLITE_ROW) {
    if (out.size() > 1) out += ',';
    scanAvatarInto(RowScanner(s), *secret_, a);
    setGroup(*groups, a);
    models::appendAvatarJson(out, a);
  }
  if (rc != SQLITE_DONE) return s.error();
  out += ']';
  listBytesHint_ = out.size();
  return out;
}

Result<std::string> Store::ListAvatarsJsonWithoutPasswords() {
  static const platform::Secret kNoKey = *platform::Secret::withoutKey("");
  std::lock_guard lock(mu_);
  auto groups = readGroups(db_);
  if (!groups) return std::unexpected(groups.error());
  // Sized once: callers run on threads of their own, where every regrowth of a text of
  // megabytes costs fresh pages.
  Statement count(
      db_,
      "SELECT count(*), sum(length(CAST(name AS BLOB)) + length(CAST(ua AS BLOB)) + "
      "length(startup_urls) + length(plugin_ids) + length(user_data_dir)) FROM avatars");
  std::string out;
  if (count.step() == SQLITE_ROW) {
    out.reserve(static_cast<std::size_t>(count.integer(0)) * 420 +
                static_cast<std::size_t>(count.integer(1)) * 2 + 2);
  }
  out += '[';
  Statement s(db_, std::string("SELECT ") + kAvatarColumns + " FROM avatars" + kAvatarOrder);
  Avatar a;
  int rc;
  while ((rc = s.step()) == SQLITE_ROW) {
    if (out.size() > 1) out += ',';
    // Scanned without a key, so no password is opened; the column alone says whether one is set.
    scanAvatarInto(RowScanner(s), kNoKey, a);
    setGroup(*groups, a);
    models::appendAvatarJsonWithoutPassword(out, a, s.rawText(7) && *s.rawText(7) != '\0');
  }
  if (rc != SQLITE_DONE) return s.error();
  out += ']';
  return out;
}

Result<std::optional<Avatar>> Store::GetAvatar(std::string_view id) {
  std::lock_guard lock(mu_);
  Statement s(db_, std::string("SELECT ") + kAvatarColumns +
                       ", COALESCE(group_name, '') FROM avatars "
                       "LEFT JOIN avatar_groups ON avatar_id = id WHERE id = ?");
  s.bindAll(id);
  int rc = s.step();
  if (rc == SQLITE_ROW) {
    Avatar a = scanAvatar(RowScanner(s), *secret_);
    s.textInto(19, a.Group);
    return std::optional<Avatar>(std::move(a));
  }
  if (rc == SQLITE_DONE) return std::optional<Avatar>();
  return s.error();
}

Status Store::CreateAvatar(const Avatar& a) {
  auto sealed = secret_->seal(a.ProxyPass);
  if (!sealed) return std::unexpected(sealed.error());
  std::lock_guard lock(mu_);
  return wrote(inTransaction(db_, [&] { return insertAvatar(db_, a, *sealed); }));
}

Status Store::CreateAvatars(const std::vector<Avatar>& list) {
  std::vector<std::string> sealed;
  sealed.reserve(list.size());
  for (const auto& a : list) {
    auto pass = secret_->seal(a.ProxyPass);
    if (!pass) return std::unexpected(pass.error());
    sealed.push_back(std::move(*pass));
  }
  std::lock_guard lock(mu_);
  return wrote(inTransaction(db_, [&]() -> Status {
    for (std::size_t i = 0; i < list.size(); ++i) {
      if (auto ok = insertAvatar(db_, list[i], sealed[i]); !ok) return ok;
    }
    return {};
  }));
}

Status Store::SetAvatarsGroup(const std::vector<std::string>& ids, std::string_view group) {
  std::lock_guard lock(mu_);
  return wrote(inTransaction(db_, [&]() -> Status {
    for (const auto& id : ids) {
      // Only existing avatars get a row: a row for a deleted one would outlive it.
      Statement exists(db_, "SELECT 1 FROM avatars WHERE id = ?");
      exists.bindAll(id);
      int rc = exists.step();
      if (rc == SQLITE_DONE) continue;
      if (rc != SQLITE_ROW) return exists.error();
      if (auto ok = writeGroup(db_, id, group); !ok) return ok;
    }
    return {};
  }));
}

Status Store::UpdateAvatar(const Avatar& a) {
  auto sealed = secret_->seal(a.ProxyPass);
  if (!sealed) return std::unexpected(sealed.error());
  std::string pass = std::move(*sealed);
  std::lock_guard lock(mu_);
  if (pass.empty()) {
    // A password that cannot be opened read as empty; writing that back would destroy it. It
    // stays byte for byte until the user types a new one.
    Statement old(db_, "SELECT proxy_pass FROM avatars WHERE id = ?");
    old.bindAll(a.ID);
    int rc = old.step();
    if (rc == SQLITE_ROW) {
      std::string stored = old.text(0);
      if (!secret_->open(stored)) pass = std::move(stored);
    } else if (rc != SQLITE_DONE) {
      return old.error();
    }
  }
  Statement s(db_,
              "UPDATE avatars SET name = ?, emoji = ?, proxy_type = ?, proxy_host = ?, "
              "proxy_port = ?, proxy_user = ?, proxy_pass = ?, ua = ?, resolution = ?, "
              "timezone = ?, language = ?, startup_urls = ?, plugin_ids = ?, user_data_dir = ?, "
              "debug_port = ?, status = ?, show_title = ?, created_at = ? WHERE id = ?");
  s.bindAll(a.Name, a.Emoji, a.ProxyType, a.ProxyHost, a.ProxyPort, a.ProxyUser, pass, a.UA,
            a.Resolution, a.Timezone, a.Language, encodeList(a.StartupURLs),
            encodeList(a.PluginIDs), a.UserDataDir, a.DebugPort, a.Status, a.ShowTitle, a.CreatedAt,
            a.ID);
  return wrote(inTransaction(db_, [&]() -> Status {
    if (auto ok = s.run(); !ok) return ok;
    // A vanished avatar must not leave a group row behind.
    if (sqlite3_changes(db_) == 0) return {};
    return writeGroup(db_, a.ID, a.Group);
  }));
}

Status Store::DeleteAvatar(std::string_view id) {
  std::lock_guard lock(mu_);
  return wrote(inTransaction(db_, [&]() -> Status {
    Statement s(db_, "DELETE FROM avatars WHERE id = ?");
    s.bindAll(id);
    if (auto ok = s.run(); !ok) return ok;
    return writeGroup(db_, id, "");
  }));
}

Status Store::SetAvatarStatus(std::string_view id, std::string_view status, std::int64_t port) {
  std::lock_guard lock(mu_);
  Statement s(db_, "UPDATE avatars SET status = ?, debug_port = ? WHERE id = ?");
  s.bindAll(status, port, id);
  return wrote(s.run());
}

Result<std::vector<Avatar>> Store::ListRunning() {
  std::lock_guard lock(mu_);
  Statement s(db_, "SELECT id, debug_port FROM avatars WHERE status = 'running'");
  std::vector<Avatar> out;
  int rc;
  while ((rc = s.step()) == SQLITE_ROW) {
    Avatar a;
    a.ID = s.text(0);
    a.DebugPort = s.integer(1);
    out.push_back(std::move(a));
  }
  if (rc != SQLITE_DONE) return s.error();
  return out;
}

Result<std::vector<Plugin>> Store::ListPlugins() {
  std::lock_guard lock(mu_);
  Statement s(db_,
              std::string("SELECT ") + kPluginColumns + " FROM plugins ORDER BY created_at ASC");
  std::vector<Plugin> out;
  int rc;
  while ((rc = s.step()) == SQLITE_ROW) out.push_back(scanPlugin(s));
  if (rc != SQLITE_DONE) return s.error();
  return out;
}

Result<std::optional<Plugin>> Store::GetPlugin(std::string_view id) {
  std::lock_guard lock(mu_);
  Statement s(db_, std::string("SELECT ") + kPluginColumns + " FROM plugins WHERE id = ?");
  s.bindAll(id);
  int rc = s.step();
  if (rc == SQLITE_ROW) return std::optional<Plugin>(scanPlugin(s));
  if (rc == SQLITE_DONE) return std::optional<Plugin>();
  return s.error();
}

Status Store::CreatePlugin(const Plugin& p) {
  std::lock_guard lock(mu_);
  Statement s(db_, std::string("INSERT INTO plugins (") + kPluginColumns +
                       ") VALUES (?, ?, ?, ?, ?, ?, ?)");
  s.bindAll(p.ID, p.Name, p.Version, p.Description, p.DirPath, p.SourceZip, p.CreatedAt);
  return wrote(s.run());
}

Status Store::DeletePlugin(std::string_view id) {
  std::lock_guard lock(mu_);
  Statement s(db_, "DELETE FROM plugins WHERE id = ?");
  s.bindAll(id);
  return wrote(s.run());
}

namespace {

// Reads every avatar's plugin list and keeps the ones `keep` changes. Rows whose text does not
// decode are never rewritten: their content is not ours to reinterpret.
template <class Keep>
Result<std::vector<Update>> collectUpdates(sqlite3* db, Keep keep) {
  Statement s(db, "SELECT id, plugin_ids FROM avatars");
  std::vector<Update> updates;
  int rc;
  while ((rc = s.step()) == SQLITE_ROW) {
    const char* raw = s.rawText(1);
    std::vector<std::string> ids = decodeList(raw);
    std::vector<std::string> kept;
    kept.reserve(ids.size());
    for (auto& id : ids) {
      if (keep(id)) kept.push_back(std::move(id));
    }
    if (kept.size() != ids.size()) updates.push_back({s.text(0), encodeList(kept)});
  }
  if (rc != SQLITE_DONE) return s.error();
  return updates;
}

Status applyUpdates(sqlite3* db, const std::vector<Update>& updates) {
  for (const auto& u : updates) {
    Statement s(db, "UPDATE avatars SET plugin_ids = ? WHERE id = ?");
    s.bindAll(u.pluginIDs, u.id);
    if (auto ok = s.run(); !ok) return ok;
  }
  return {};
}

}  // namespace

Status Store::RemovePluginFromAvatars(std::string_view pluginID) {
  // One lock over read and write so an avatar saved in between is not overwritten with the list
  // read before it.
  std::lock_guard lock(mu_);
  auto updates = collectUpdates(db_, [&](const std::string& id) { return id != pluginID; });
  if (!updates) return std::unexpected(updates.error());
  if (updates->empty()) return {};
  return wrote(applyUpdates(db_, *updates));
}

Status Store::PruneOrphanPluginRefs() {
  std::lock_guard lock(mu_);
  std::set<std::string, std::less<>> known;
  {
    Statement s(db_, "SELECT id FROM plugins");
    int rc;
    while ((rc = s.step()) == SQLITE_ROW) known.insert(s.text(0));
    if (rc != SQLITE_DONE) return s.error();
  }
  auto updates = collectUpdates(db_, [&](const std::string& id) { return known.contains(id); });
  if (!updates) return std::unexpected(updates.error());
  if (updates->empty()) return {};
  return wrote(applyUpdates(db_, *updates));
}

}  // namespace pluvara::store
