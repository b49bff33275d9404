// The app killed with SIGKILL in the middle of an extension import, then started again on the
// same data directory.
//
// The import writes the extension directory first and the record last, so a kill can leave a
// directory without a record, never a record without its complete directory. Such a leftover
// is never looked at again: the extensions folder is not scanned, and later imports and
// removals work in directories of their own.

#include <algorithm>
#include <cstdio>
#include <iterator>

#include "tests/fault/fault_fixture.hpp"
#include "tests/plugin/zip_fixture.hpp"

namespace pluvara::testing {
namespace {

namespace fs = std::filesystem;

// Files written below dir so far, in any folder.
int filesBelow(const fs::path& dir) {
  int n = 0;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    if (it->is_regular_file(ec)) ++n;
  return n;
}

// A large extension inside one top folder (so the import also moves it up): 1,990 files of
// 20 KiB in 20 folders, about 40 MiB unpacked.
std::vector<ZipEntry> largeExtension() {
  std::vector<ZipEntry> entries;
  entries.push_back({"big-ext/manifest.json", manifestJson("Big extension"), false});
  std::uint32_t seed = 12345;
  for (int i = 0; i < 1990; ++i) {
    std::string data(20 * 1024, ' ');
    for (auto& c : data) {
      seed = seed * 1103515245u + 12345u;
      c = "abcdefghijklmnop"[(seed >> 16) & 15];
    }
    char name[64];
    std::snprintf(name, sizeof name, "big-ext/d%02d/f%04d.js", i % 20, i);
    entries.push_back({name, std::move(data), false});
  }
  return entries;
}

// What the extension directory of a complete import holds.
std::vector<std::string> expectedTree(const std::vector<ZipEntry>& entries) {
  std::set<std::string> paths;
  for (const auto& e : entries) {
    fs::path rel = fs::path(e.name).lexically_relative("big-ext");
    for (fs::path p = rel; !p.empty(); p = p.parent_path()) paths.insert(p.string());
  }
  return {paths.begin(), paths.end()};
}

class KillImportTest : public FaultTest {};

TEST_F(KillImportTest, KilledImportsLeaveNoRecordWithoutItsCompleteDirectory) {
  const auto entries = largeExtension();
  const fs::path archive = dir / "big-ext.zip";
  writeZip(archive, entries);
  const auto want = expectedTree(entries);
  {
    auto app = openApp();  // data directory, key file and schema before the first child
    ASSERT_TRUE(app);
  }

  // When to kill: as soon as App is up, after a fixed pause, after a number of files has been
  // written into the new extension directory, and after the import has finished.
  struct Moment {
    const char* what;
    std::chrono::milliseconds pause{0};
    int filesWritten = -1;
    bool afterDone = false;
  };
  const Moment moments[] = {
      {"at once", 0ms},
      {"after 50 files", 0ms, 50},
      {"after 800 files", 0ms, 800},
      {"after 1700 files", 0ms, 1700},
      {"after 150 ms", 150ms},
      {"after the import", 0ms, -1, true},
  };

  std::set<std::string> orphans;  // directories without a record, from killed imports
  int killedWhileWriting = 0;
  std::size_t records = 0;
  for (const auto& m : moments) {
    SCOPED_TRACE(m.what);
    const auto before = namesIn(extensionsDir());
    std::string finishedID;
    {
      ChildApp child(dir / ("child-" + std::to_string(records) + ".out"),
                     {"import", archive.string()});
      ASSERT_TRUE(child.waitFor("ready")) << child.output();
      if (m.afterDone) {
        ASSERT_TRUE(child.waitFor("ok ")) << child.output();
      } else if (m.filesWritten >= 0) {
        auto until = std::chrono::steady_clock::now() + 60s;
        for (bool reached = false; !reached && !child.ended();) {
          for (const auto& name : namesIn(extensionsDir())) {
            if (!before.contains(name) && filesBelow(extensionsDir() / name) >= m.filesWritten)
              reached = true;
          }
          ASSERT_LT(std::chrono::steady_clock::now(), until) << child.output();
          std::this_thread::sleep_for(1ms);
        }
      } else {
        std::this_thread::sleep_for(m.pause);
      }
      child.killNow();
      std::string out = child.output();
      if (auto at = out.find("\nok "); at != std::string::npos) finishedID = out.substr(at + 4, 36);
      ASSERT_EQ(out.find("\nerror"), std::string::npos) << out;
    }

    auto app = openApp();
    ASSERT_TRUE(app);
    auto list = app->ListPlugins();
    ASSERT_TRUE(list) << list.error().message;
    std::set<std::string> recorded;
    for (const auto& p : *list) {
      recorded.insert(p.ID);
      // A record always comes with its directory, complete.
      EXPECT_EQ(fs::path(p.DirPath), extensionsDir() / p.ID);
      EXPECT_EQ(treeOf(p.DirPath), want) << p.DirPath;
    }
    if (!finishedID.empty()) {
      EXPECT_TRUE(recorded.contains(finishedID)) << finishedID;
    }
    EXPECT_GE(recorded.size(), records);
    EXPECT_LE(recorded.size(), records + 1);
    records = recorded.size();

    const auto now = namesIn(extensionsDir());
    for (const auto& id : recorded) EXPECT_TRUE(now.contains(id)) << id;
    std::set<std::string> unrecorded;
    for (const auto& name : now)
      if (!recorded.contains(name)) unrecorded.insert(name);
    // Earlier leftovers stay exactly as they were; this run added at most one.
    EXPECT_TRUE(
        std::includes(unrecorded.begin(), unrecorded.end(), orphans.begin(), orphans.end()));
    EXPECT_LE(unrecorded.size(), orphans.size() + 1);
    if (unrecorded.size() > orphans.size()) ++killedWhileWriting;
    orphans = unrecorded;
    app->shutdown();
    app.reset();
    EXPECT_EQ(integrityCheck(dataDir() / "data.db"), "ok");
  }
  // The kill landed inside the import's writing at least once, or the test proved nothing.
  EXPECT_GE(killedWhileWriting, 1);

  // The next import of the same archive works beside the leftovers: one new directory, named
  // by its new record and complete; the leftovers are untouched. Removing it removes exactly it.
  auto app = openApp();
  ASSERT_TRUE(app);
  const auto before = namesIn(extensionsDir());
  auto imported = app->ImportPlugin(archive.string());
  ASSERT_TRUE(imported) << imported.error().message;
  auto after = namesIn(extensionsDir());
  std::set<std::string> added;
  std::set_difference(after.begin(), after.end(), before.begin(), before.end(),
                      std::inserter(added, added.end()));
  EXPECT_EQ(added, std::set<std::string>{imported->ID});
  EXPECT_EQ(treeOf(imported->DirPath), want);
  auto list = app->ListPlugins();
  ASSERT_TRUE(list) << list.error().message;
  EXPECT_EQ(list->size(), records + 1);

  ASSERT_TRUE(app->DeletePlugin(imported->ID));
  EXPECT_EQ(namesIn(extensionsDir()), before);
  for (const auto& o : orphans) EXPECT_TRUE(fs::is_directory(extensionsDir() / o)) << o;
}

}  // namespace
}  // namespace pluvara::testing
