#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "tests/store/store_fixture.hpp"

namespace pluvara::testing {
namespace {

using Rows = std::vector<std::vector<std::string>>;

// name, type, notnull, default, pk, as pragma table_info reports them.
Rows columns(const std::filesystem::path& dir, const std::string& table) {
  Rows out;
  for (auto& r : rawQuery(dir, "PRAGMA table_info(" + table + ")")) {
    out.push_back({r[1], r[2], r[3], r[4], r[5]});
  }
  return out;
}

TEST_F(StoreTest, FreshDatabaseHasTheExactSchema) {
  EXPECT_EQ(columns(dir.path(), "avatars"), (Rows{{"id", "TEXT", "0", "<NULL>", "1"},
                                                  {"name", "TEXT", "1", "<NULL>", "0"},
                                                  {"emoji", "TEXT", "1", "'🦊'", "0"},
                                                  {"proxy_type", "TEXT", "1", "''", "0"},
                                                  {"proxy_host", "TEXT", "1", "''", "0"},
                                                  {"proxy_port", "INTEGER", "1", "0", "0"},
                                                  {"proxy_user", "TEXT", "1", "''", "0"},
                                                  {"proxy_pass", "TEXT", "1", "''", "0"},
                                                  {"ua", "TEXT", "1", "''", "0"},
                                                  {"resolution", "TEXT", "1", "''", "0"},
                                                  {"timezone", "TEXT", "1", "''", "0"},
                                                  {"language", "TEXT", "1", "''", "0"},
                                                  {"startup_urls", "TEXT", "1", "'[]'", "0"},
                                                  {"plugin_ids", "TEXT", "1", "'[]'", "0"},
                                                  {"user_data_dir", "TEXT", "1", "''", "0"},
                                                  {"debug_port", "INTEGER", "1", "0", "0"},
                                                  {"status", "TEXT", "1", "'stopped'", "0"},
                                                  {"show_title", "INTEGER", "1", "0", "0"},
                                                  {"created_at", "INTEGER", "1", "0", "0"}}));
  EXPECT_EQ(columns(dir.path(), "plugins"), (Rows{{"id", "TEXT", "0", "<NULL>", "1"},
                                                  {"name", "TEXT", "1", "<NULL>", "0"},
                                                  {"version", "TEXT", "1", "''", "0"},
                                                  {"description", "TEXT", "1", "''", "0"},
                                                  {"dir_path", "TEXT", "1", "''", "0"},
                                                  {"source_zip", "TEXT", "1", "''", "0"},
                                                  {"created_at", "INTEGER", "1", "0", "0"}}));
  EXPECT_EQ(columns(dir.path(), "settings"),
            (Rows{{"key", "TEXT", "0", "<NULL>", "1"}, {"value", "TEXT", "1", "''", "0"}}));
  EXPECT_EQ(columns(dir.path(), "avatar_groups"), (Rows{{"avatar_id", "TEXT", "0", "<NULL>", "1"},
                                                        {"group_name", "TEXT", "1", "''", "0"}}));
  EXPECT_EQ(rawQuery(dir.path(),
                     "SELECT type, name FROM sqlite_master WHERE name NOT LIKE 'sqlite_%' "
                     "ORDER BY name"),
            (Rows{{"table", "avatar_groups"},
                  {"table", "avatars"},
                  {"table", "plugins"},
                  {"table", "settings"}}));
}

TEST(StoreMigration, OldAvatarsTableGainsShowTitleLastWithZero) {
  TempDir dir;
  rawQuery(dir.path(),
           "CREATE TABLE avatars (id TEXT PRIMARY KEY, name TEXT NOT NULL, emoji TEXT NOT NULL "
           "DEFAULT '🦊', proxy_type TEXT NOT NULL DEFAULT '', proxy_host TEXT NOT NULL DEFAULT "
           "'', proxy_port INTEGER NOT NULL DEFAULT 0, proxy_user TEXT NOT NULL DEFAULT '', "
           "proxy_pass TEXT NOT NULL DEFAULT '', ua TEXT NOT NULL DEFAULT '', resolution TEXT "
           "NOT NULL DEFAULT '', timezone TEXT NOT NULL DEFAULT '', language TEXT NOT NULL "
           "DEFAULT '', startup_urls TEXT NOT NULL DEFAULT '[]', plugin_ids TEXT NOT NULL "
           "DEFAULT '[]', user_data_dir TEXT NOT NULL DEFAULT '', debug_port INTEGER NOT NULL "
           "DEFAULT 0, status TEXT NOT NULL DEFAULT 'stopped', created_at INTEGER NOT NULL "
           "DEFAULT 0);"
           "INSERT INTO avatars (id, name, proxy_pass, created_at) VALUES ('a', 'A', 'plain', 5);"
           "INSERT INTO avatars (id, name, created_at) VALUES ('b', 'B', 6);");
  auto s = store::Store::Open(dir.path(), testSecret());
  ASSERT_TRUE(s) << s.error().message;
  auto cols = columns(dir.path(), "avatars");
  EXPECT_EQ(cols.back(), (std::vector<std::string>{"show_title", "INTEGER", "1", "0", "0"}));
  EXPECT_EQ(cols[cols.size() - 2][0], "created_at");
  auto list = (*s)->ListAvatars();
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 2u);
  EXPECT_FALSE((*list)[0].ShowTitle);
  EXPECT_FALSE((*list)[1].ShowTitle);
  // A password written by an older program in the clear still reads as itself.
  EXPECT_EQ((*list)[0].ProxyPass, "plain");
  // It had no groups: every avatar is in none.
  EXPECT_EQ((*list)[0].Group, "");
  EXPECT_EQ((*list)[1].Group, "");
}

TEST_F(StoreTest, SecondOpenKeepsEverything) {
  ASSERT_TRUE(db->CreateAvatar(avatar("a")));
  ASSERT_TRUE(db->SetSetting("browser_mode", "system"));
  auto before = rawQuery(dir.path(), "SELECT sql FROM sqlite_master ORDER BY name");
  db.reset();
  auto again = store::Store::Open(dir.path(), testSecret());
  ASSERT_TRUE(again) << again.error().message;
  EXPECT_EQ(rawQuery(dir.path(), "SELECT sql FROM sqlite_master ORDER BY name"), before);
  auto list = (*again)->ListAvatars();
  ASSERT_TRUE(list);
  EXPECT_EQ(list->size(), 1u);
  EXPECT_EQ((*again)->GetSetting("browser_mode").value(), "system");
}

TEST_F(StoreTest, SettingsUpsertAndMissingKeys) {
  EXPECT_EQ(db->GetSetting("browser_path").value(), "");
  ASSERT_TRUE(db->SetSetting("browser_path", "/usr/bin/x"));
  ASSERT_TRUE(db->SetSetting("browser_path", "/usr/bin/y"));
  EXPECT_EQ(db->GetSetting("browser_path").value(), "/usr/bin/y");
  ASSERT_TRUE(db->SetSetting("browser_path", ""));
  EXPECT_EQ(db->GetSetting("browser_path").value(), "");
  EXPECT_EQ(rawQuery(dir.path(), "SELECT key, value FROM settings"), (Rows{{"browser_path", ""}}));
}

TEST(StoreOpen, RefusesWhatIsNotADatabaseDirectory) {
  TempDir dir;
  { std::ofstream(dir / "data.db") << "this is not a database, just some text\n"; }
  auto notDb = store::Store::Open(dir.path(), testSecret());
  ASSERT_FALSE(notDb);
  EXPECT_NE(notDb.error().message.find("not a database"), std::string::npos)
      << notDb.error().message;
  // Nothing was lost: the file is as it was.
  std::ifstream in(dir / "data.db");
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line, "this is not a database, just some text");

  std::ofstream(dir / "file") << "x";
  auto inFile = store::Store::Open(dir / "file", testSecret());
  ASSERT_FALSE(inFile);
  EXPECT_NE(inFile.error().message.find("打开数据库失败"), std::string::npos);
}

TEST(StoreOpen, ReadOnlyDirectoryGivesAClearError) {
  if (geteuid() == 0) {
    // Root ignores directory permissions; an unwritable place is a directory under /proc.
    auto s = store::Store::Open("/proc/self", testSecret());
    ASSERT_FALSE(s);
    EXPECT_NE(s.error().message.find("打开数据库失败"), std::string::npos);
    return;
  }
  TempDir dir;
  chmod(dir.path().c_str(), 0555);
  auto s = store::Store::Open(dir.path(), testSecret());
  ASSERT_FALSE(s);
  EXPECT_NE(s.error().message.find("打开数据库失败"), std::string::npos);
}

}  // namespace
}  // namespace pluvara::testing
