#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <memory>
#include <string>
#include <vector>

#include "internal/store/store.hpp"
#include "tests/support/temp_dir.hpp"

namespace pluvara::testing {

inline std::shared_ptr<const platform::Secret> testSecret(unsigned char fill = 7) {
  platform::Secret::Key key;
  key.fill(fill);
  return std::make_shared<const platform::Secret>(key);
}

// Runs SQL on data.db through a second, independent connection, as an older program or a
// curious user would.
inline std::vector<std::vector<std::string>> rawQuery(const std::filesystem::path& dir,
                                                      const std::string& sql) {
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open((dir / "data.db").c_str(), &db), SQLITE_OK);
  std::vector<std::vector<std::string>> rows;
  auto collect = [](void* out, int n, char** values, char**) {
    auto* r = static_cast<std::vector<std::vector<std::string>>*>(out);
    r->emplace_back();
    for (int i = 0; i < n; ++i) r->back().push_back(values[i] ? values[i] : "<NULL>");
    return 0;
  };
  char* err = nullptr;
  EXPECT_EQ(sqlite3_exec(db, sql.c_str(), collect, &rows, &err), SQLITE_OK) << (err ? err : "");
  sqlite3_free(err);
  sqlite3_close(db);
  return rows;
}

class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto s = store::Store::Open(dir.path(), testSecret());
    ASSERT_TRUE(s) << s.error().message;
    db = std::move(*s);
  }

  models::Avatar avatar(const std::string& id, std::int64_t createdAt = 1) {
    models::Avatar a;
    a.ID = id;
    a.Name = "name-" + id;
    a.Emoji = "🦊";
    a.ProxyType = "http";
    a.Status = "stopped";
    a.CreatedAt = createdAt;
    return a;
  }

  TempDir dir;
  std::unique_ptr<store::Store> db;
};

}  // namespace pluvara::testing
