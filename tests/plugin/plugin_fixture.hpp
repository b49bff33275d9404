#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "internal/plugin/importer.hpp"
#include "internal/store/store.hpp"
#include "tests/plugin/zip_fixture.hpp"
#include "tests/support/temp_dir.hpp"

namespace pluvara::testing {

inline std::shared_ptr<const platform::Secret> pluginTestSecret() {
  platform::Secret::Key key;
  key.fill(3);
  return std::make_shared<const platform::Secret>(key);
}

// A data directory with a real data.db, and archives written beside it under "in".
class PluginTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(data());
    auto s = store::Store::Open(data(), pluginTestSecret());
    ASSERT_TRUE(s) << s.error().message;
    db = std::move(*s);
    auto m = plugin::NewManager(data(), db.get(), options());
    ASSERT_TRUE(m) << m.error().message;
    manager = std::move(*m);
    std::filesystem::create_directories(dir / "in");
  }

  virtual plugin::ManagerOptions options() { return {}; }

  std::filesystem::path data() const { return dir / "data"; }
  std::filesystem::path extensions() const { return data() / "extensions"; }

  std::filesystem::path archive(const std::vector<ZipEntry>& entries,
                                const std::string& name = "ext.zip") {
    auto path = dir / "in" / name;
    writeZip(path, entries);
    return path;
  }
  std::filesystem::path rawArchive(const std::vector<RawEntry>& entries,
                                   const std::string& name = "raw.zip") {
    auto path = dir / "in" / name;
    writeFile(path, rawZip(entries));
    return path;
  }

  std::vector<models::Plugin> records() {
    auto all = db->ListPlugins();
    EXPECT_TRUE(all) << all.error().message;
    return all ? *all : std::vector<models::Plugin>{};
  }

  // A failed import leaves no extension folder and no record.
  void expectNothingLeft() {
    EXPECT_TRUE(treeOf(extensions()).empty()) << ::testing::PrintToString(treeOf(extensions()));
    EXPECT_TRUE(records().empty());
  }

  TempDir dir;
  std::unique_ptr<store::Store> db;
  std::unique_ptr<plugin::Manager> manager;
};

}  // namespace pluvara::testing
