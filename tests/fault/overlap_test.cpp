// Calls on one avatar that overlap a start of its browser. Whatever order they run in, no
// browser may end up where no stop can reach it: two starts at once run one browser, and a
// deletion while the browser comes up leaves none.

#include <barrier>
#include <future>

#include "internal/platform/http.hpp"
#include "tests/fault/fault_fixture.hpp"

namespace pluvara::testing {
namespace {

class OverlapTest : public FaultTest {
 protected:
  void SetUp() override {
    app = openApp();
    ASSERT_TRUE(app);
  }

  std::string newAvatar() {
    auto a = app->CreateAvatar(models::Avatar{.Name = "Shop"});
    EXPECT_TRUE(a) << a.error().message;
    return a ? a->ID : "";
  }

  std::unique_ptr<App> app;
};

TEST_F(OverlapTest, TwoStartsAtOnceRunOneBrowser) {
  ASSERT_TRUE(app->SetBrowserPath(FAKE_BROWSER_PATH));
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const std::string id = newAvatar();
    std::barrier together(2);
    auto start = [&] {
      together.arrive_and_wait();
      return app->StartAvatar(id);
    };
    auto first = std::async(std::launch::async, start);
    auto second = std::async(std::launch::async, start);
    Status results[] = {first.get(), second.get()};

    int started = 0;
    for (const auto& r : results) {
      if (r) {
        ++started;
      } else {
        EXPECT_TRUE(r.error().message == "镜户 Shop 已在运行" ||
                    r.error().message == "镜户已在运行")
            << r.error().message;
      }
    }
    EXPECT_EQ(started, 1);
    EXPECT_EQ(liveChildren().size(), 1u);
    ASSERT_TRUE(app->StopAvatar(id));
    EXPECT_TRUE(liveChildren().empty()) << "a browser outlived the stop of its avatar";
  }
}

TEST_F(OverlapTest, DeletingWhileTheBrowserComesUpLeavesNoBrowser) {
  // A browser that opens its debug port only once "go" exists.
  writeExecutable(dir / "slow-browser", "while [ ! -e '" + (dir / "go").string() +
                                            "' ]; do sleep 0.02; done\n" + "exec '" +
                                            FAKE_BROWSER_PATH + "' \"$@\"");
  ASSERT_TRUE(app->SetBrowserPath((dir / "slow-browser").string()));
  // Deleted before the browser answers, the start must close it as soon as it answers rather
  // than run out its time limit; deleted as it answers, either side may close it.
  for (bool beforeAnswer : {true, true, false, false, false}) {
    SCOPED_TRACE(beforeAnswer ? "deleted before the browser answered"
                              : "deleted as the browser answered");
    std::filesystem::remove(dir / "go");
    std::filesystem::remove(recordPath());
    const std::string id = newAvatar();
    auto start = std::async(std::launch::async, [&] { return app->StartAvatar(id); });
    for (int i = 0; i < 3000 && liveChildren().empty(); ++i) std::this_thread::sleep_for(5ms);
    ASSERT_EQ(liveChildren().size(), 1u);

    if (beforeAnswer) {
      ASSERT_TRUE(app->DeleteAvatar(id));
    }
    std::ofstream(dir / "go").put('1');
    if (!beforeAnswer) {
      for (int i = 0; i < 3000 && !std::filesystem::exists(recordPath()); ++i)
        std::this_thread::sleep_for(5ms);
      ASSERT_TRUE(app->DeleteAvatar(id));
    }
    Status started = start.get();
    if (beforeAnswer) {
      EXPECT_FALSE(started);
    }
    if (!started) {
      EXPECT_EQ(started.error().message, "镜户不存在");
    }

    auto list = app->ListAvatars();
    ASSERT_TRUE(list);
    EXPECT_TRUE(list->empty());
    EXPECT_TRUE(liveChildren().empty()) << "the deleted avatar's browser is still running";
  }
}

}  // namespace
}  // namespace pluvara::testing
