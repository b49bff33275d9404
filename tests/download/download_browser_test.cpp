#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "internal/browser/manager.hpp"
#include "internal/platform/secret.hpp"
#include "internal/store/store.hpp"
#include "tests/download/mirror_server.hpp"
#include "tests/download/snapshot_fixture.hpp"
#include "tests/support/temp_dir.hpp"

namespace pluvara::browser {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using testing::MirrorServer;
using testing::Reply;
using ::testing::StartsWith;
using testing::TempDir;

constexpr const char* kArchivePath = "Linux_x64/1321438/chrome-linux.zip";
constexpr const char* kFailure = "下载内置浏览器失败: ";

// Small enough to arrive and unpack well inside one report interval, so every phase reports
// exactly its first value.
std::string smallSnapshot() {
  return testing::makeZip({{"chrome-linux/", "", 040755},
                           {"chrome-linux/chrome", "#!/bin/sh\n", 0100755},
                           {"chrome-linux/resources.pak", "pak", 0100644}});
}

struct Call {
  std::vector<int> values;
  std::vector<std::thread::id> threads;
  Result<std::string> result = fail("not called");
};

class DownloadBrowserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = store::Store::Open(
        tmp_.path(), std::make_shared<const platform::Secret>(platform::Secret::Key{}));
    ASSERT_TRUE(opened) << opened.error().message;
    store_ = std::move(*opened);
    auto made = Manager::NewManager(tmp_.path(), *store_, {mirror_.base()});
    ASSERT_TRUE(made) << made.error().message;
    manager_ = std::move(*made);
  }

  Call download() {
    Call call;
    call.result = manager_->DownloadBrowser([&call](int v) {
      call.values.push_back(v);
      call.threads.push_back(std::this_thread::get_id());
    });
    return call;
  }

  fs::path executable() const { return tmp_ / "browser" / "chromium-1321438" / "chrome"; }

  TempDir tmp_;
  MirrorServer mirror_;
  std::unique_ptr<store::Store> store_;
  std::unique_ptr<Manager> manager_;
};

TEST_F(DownloadBrowserTest, PresentBuildIsNotFetchedAndReportsOne100) {
  // A damaged build (a stray file at the executable's place) still counts as present.
  fs::create_directories(executable().parent_path());
  std::ofstream(executable()) << "damaged";

  const Call call = download();

  ASSERT_TRUE(call.result) << call.result.error().message;
  EXPECT_EQ(*call.result, executable().string());
  EXPECT_EQ(call.values, std::vector<int>{100});
  EXPECT_EQ(mirror_.hits(kArchivePath), 0);
}

TEST_F(DownloadBrowserTest, AbsentBuildIsFetchedWithProgressOnTheCallingThread) {
  struct Case {
    const char* name;
    bool chunked;
    std::vector<int> values;
  };
  for (const Case& c :
       {Case{"declared length", false, {0, 0, 100}}, Case{"chunked", true, {-1, 0, 100}}}) {
    SCOPED_TRACE(c.name);
    fs::remove_all(tmp_ / "browser" / "chromium-1321438");
    mirror_.serve(kArchivePath, Reply{.body = smallSnapshot(), .chunked = c.chunked});

    const Call call = download();

    ASSERT_TRUE(call.result) << call.result.error().message;
    EXPECT_EQ(*call.result, executable().string());
    EXPECT_EQ(manager_->bundledPath(), executable().string());
    EXPECT_EQ(call.values, c.values);
    for (auto id : call.threads) EXPECT_EQ(id, std::this_thread::get_id());
  }
}

TEST_F(DownloadBrowserTest, WithoutACallbackTheDownloadStillHappens) {
  mirror_.serve(kArchivePath, Reply{.body = smallSnapshot()});
  auto got = manager_->DownloadBrowser(nullptr);
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_TRUE(fs::is_regular_file(executable()));
}

// A failure wraps the downloader's reason, sends no final 100, leaves the build absent, and
// the next call downloads afresh.
TEST_F(DownloadBrowserTest, FailureIsWrappedAndTheNextCallStartsClean) {
  const std::string good = smallSnapshot();
  struct Case {
    const char* name;
    Reply reply;
    const char* reason;
    std::vector<int> values;
  };
  const std::vector<Case> cases = {
      {"nothing served",
       Reply{.status = 404, .contentType = "text/plain", .body = "no"},
       "HTTP 404",
       {}},
      {"broken transfer", Reply{.body = good, .cutAfter = good.size() / 2}, "传输中断", {0}},
      {"HTML page",
       Reply{.contentType = "text/html", .body = "<html></html>"},
       "返回的内容不是 ZIP 压缩包",
       {}},
      {"truncated archive", Reply{.body = good.substr(0, good.size() - 30)}, "无法打开压缩包", {0}},
      {"entry outside the folder",
       Reply{.body = testing::makeZip({{"chrome-linux/", "", 040755},
                                       {"chrome-linux/chrome", "#!/bin/sh\n", 0100755},
                                       {"chrome-linux/../../../escaped", "x", 0100644}})},
       "压缩包条目路径不安全",
       {0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    mirror_.serve(kArchivePath, c.reply);

    const Call failed = download();

    ASSERT_FALSE(failed.result);
    EXPECT_THAT(failed.result.error().message, StartsWith(kFailure));
    EXPECT_THAT(failed.result.error().message, HasSubstr(c.reason));
    EXPECT_EQ(failed.values, c.values);
    EXPECT_EQ(manager_->bundledPath(), "");
    EXPECT_FALSE(fs::exists(tmp_ / "escaped"));

    mirror_.serve(kArchivePath, Reply{.body = good});
    const Call next = download();
    ASSERT_TRUE(next.result) << next.result.error().message;
    EXPECT_EQ(next.values, (std::vector<int>{0, 0, 100}));
    fs::remove_all(tmp_ / "browser" / "chromium-1321438");
  }
}

TEST_F(DownloadBrowserTest, SecondCallWaitsForTheFirstAndReportsOne100) {
  std::promise<void> release;
  mirror_.serve(kArchivePath,
                Reply{.body = smallSnapshot(), .holdBody = release.get_future().share()});

  Call first, second;
  std::atomic<bool> secondDone = false;
  std::thread a([&] { first = download(); });
  mirror_.waitForHits(kArchivePath, 1);  // the first transfer is under way, its body held back
  std::thread b([&] {
    second = download();
    secondDone = true;
  });
  // Give the second call ample time to either wait or, wrongly, start a transfer of its own.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(secondDone);
  release.set_value();
  a.join();
  b.join();

  EXPECT_EQ(mirror_.hits(kArchivePath), 1);
  ASSERT_TRUE(first.result) << first.result.error().message;
  ASSERT_TRUE(second.result) << second.result.error().message;
  EXPECT_EQ(first.values, (std::vector<int>{0, 0, 100}));
  EXPECT_EQ(second.values, std::vector<int>{100});
  EXPECT_EQ(*second.result, *first.result);
}

}  // namespace
}  // namespace pluvara::browser
