#include <atomic>
#include <functional>
#include <thread>

#include "tests/store/store_fixture.hpp"

namespace pluvara::testing {
namespace {

// The page lists again only when the revision moved, so a write that leaves it alone is a
// change the window never shows, and a read that moves it makes every idle refresh a full one.
TEST_F(StoreTest, RevisionGrowsWithEveryWriteAndNeverWithARead) {
  ASSERT_TRUE(db->CreateAvatar(avatar("keep", 1)));
  ASSERT_TRUE(db->CreatePlugin({"P", "plugin", "1.0", "", "", "/ext/P", "", 1}));

  struct Step {
    const char* what;
    std::function<bool()> run;
    bool changes;
  };
  const std::vector<Step> steps = {
      {"create avatar", [&] { return db->CreateAvatar(avatar("a", 2)).has_value(); }, true},
      {"list avatars", [&] { return db->ListAvatars().has_value(); }, false},
      {"list text", [&] { return db->ListAvatarsJson().has_value(); }, false},
      {"get avatar", [&] { return db->GetAvatar("a").has_value(); }, false},
      {"list running", [&] { return db->ListRunning().has_value(); }, false},
      {"list plugins", [&] { return db->ListPlugins().has_value(); }, false},
      {"get plugin", [&] { return db->GetPlugin("P").has_value(); }, false},
      {"get setting", [&] { return db->GetSetting("browser_mode").has_value(); }, false},
      {"update avatar",
       [&] {
         auto a = avatar("a", 2);
         a.Name = "renamed";
         a.PluginIDs = {"P"};
         return db->UpdateAvatar(a).has_value();
       },
       true},
      {"status running", [&] { return db->SetAvatarStatus("a", "running", 9222).has_value(); },
       true},
      {"status stopped", [&] { return db->SetAvatarStatus("a", "stopped", 0).has_value(); }, true},
      {"set setting", [&] { return db->SetSetting("browser_mode", "system").has_value(); }, true},
      {"remove plugin refs", [&] { return db->RemovePluginFromAvatars("P").has_value(); }, true},
      // Nothing left to remove: no row is written, so nothing the lists show changed.
      {"remove absent refs", [&] { return db->RemovePluginFromAvatars("P").has_value(); }, false},
      {"prune, nothing orphaned", [&] { return db->PruneOrphanPluginRefs().has_value(); }, false},
      {"delete plugin", [&] { return db->DeletePlugin("P").has_value(); }, true},
      {"create plugin",
       [&] {
         return db->CreatePlugin({"Q", "q", "1", "", "", "/ext/Q", "", 2}).has_value();
       },
       true},
      {"delete avatar", [&] { return db->DeleteAvatar("a").has_value(); }, true},
  };
  for (const Step& step : steps) {
    const auto before = db->Revision();
    ASSERT_TRUE(step.run()) << step.what;
    if (step.changes) {
      EXPECT_GT(db->Revision(), before) << step.what;
    } else {
      EXPECT_EQ(db->Revision(), before) << step.what;
    }
  }

  // An orphaned reference pruned is a write the lists show.
  auto a = avatar("b", 3);
  a.PluginIDs = {"gone"};
  ASSERT_TRUE(db->CreateAvatar(a));
  const auto before = db->Revision();
  ASSERT_TRUE(db->PruneOrphanPluginRefs());
  EXPECT_GT(db->Revision(), before);
}

// Each write counts once it is in place: a reader on another thread that sees the revision
// move finds the write when it lists next.
TEST_F(StoreTest, RevisionMovesOnlyAfterTheWriteIsVisible) {
  constexpr int kWrites = 200;
  const auto start = db->Revision();
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (int i = 0; i < kWrites; ++i) {
      if (!db->CreateAvatar(avatar("w" + std::to_string(i), i))) break;
    }
    done = true;
  });
  std::uint64_t seen = start;
  for (bool last = false; !last;) {
    last = done.load();
    const auto now = db->Revision();
    if (now == seen) continue;
    // At least as many rows as counted writes (more may have landed since).
    auto list = db->ListAvatars();
    if (!list) {
      ADD_FAILURE() << list.error().message;
      break;
    }
    EXPECT_GE(list->size(), now - start);
    seen = now;
  }
  writer.join();
  EXPECT_EQ(seen, start + kWrites);
}

}  // namespace
}  // namespace pluvara::testing
