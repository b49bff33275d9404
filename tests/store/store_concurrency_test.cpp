#include <atomic>
#include <thread>

#include "tests/store/store_fixture.hpp"

namespace pluvara::testing {
namespace {

TEST_F(StoreTest, ManyThreadsWriteAndReadAtOnceWithoutError) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 60;
  std::atomic<int> failures{0};
  std::string firstFailure;
  std::mutex failureMu;
  auto check = [&](const Status& s) {
    if (s) return;
    if (failures.fetch_add(1) == 0) {
      std::lock_guard lock(failureMu);
      firstFailure = s.error().message;
    }
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        std::string id = std::to_string(t) + "-" + std::to_string(i);
        models::Avatar a = avatar(id, i);
        a.PluginIDs = {"p" + std::to_string(i % 3)};
        a.ProxyPass = "pw" + id;
        check(db->CreateAvatar(a));
        a.Name += "!";
        check(db->UpdateAvatar(a));
        check(db->SetAvatarStatus(id, i % 2 ? "running" : "stopped", 20000 + i));
        if (i % 10 == 0) {
          auto list = db->ListAvatars();
          if (!list) check(std::unexpected(list.error()));
        }
        auto one = db->GetAvatar(id);
        if (!one || !*one || (*one)->ProxyPass != "pw" + id) failures++;
        check(db->SetSetting("k" + std::to_string(t), id));
        if (i % 20 == 0) check(db->RemovePluginFromAvatars("p0"));
        if (i % 3 == 0) check(db->DeleteAvatar(id));
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0) << firstFailure;
  EXPECT_EQ(db->ListAvatars().value().size(),
            static_cast<size_t>(kThreads * (kRounds - kRounds / 3)));
  EXPECT_EQ(rawQuery(dir.path(), "PRAGMA integrity_check"),
            (std::vector<std::vector<std::string>>{{"ok"}}));
}

}  // namespace
}  // namespace pluvara::testing
