#include "internal/browser/downloader.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string_view>

#include "internal/browser/snapshot_unzip.hpp"
#include "tests/download/mirror_server.hpp"
#include "tests/download/snapshot_fixture.hpp"
#include "tests/support/temp_dir.hpp"

namespace pluvara::browser {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using testing::MirrorServer;
using testing::Reply;
using testing::TempDir;
using namespace std::chrono_literals;

constexpr const char* kArchivePath = "Linux_x64/1321438/chrome-linux.zip";

DownloadLimits quiet() {
  return {.connectTimeout = 2s, .stallTimeout = 5s, .reportInterval = 1h};
}
DownloadLimits chatty() {
  return {.connectTimeout = 2s, .stallTimeout = 5s, .reportInterval = 0ms};
}

std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

fs::perms permsOf(const fs::path& p) {
  return fs::status(p).permissions() & fs::perms::mask;
}

std::vector<std::string> entriesOf(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  return names;
}

bool allDigits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// "NN%" with at least two digits.
std::optional<double> percentAmount(std::string_view v) {
  if (!v.ends_with('%')) return std::nullopt;
  v.remove_suffix(1);
  if (v.size() < 2 || !allDigits(v)) return std::nullopt;
  return std::stod(std::string(v));
}

// "X.XXXMB".
std::optional<double> megabyteAmount(std::string_view v) {
  if (!v.ends_with("MB")) return std::nullopt;
  v.remove_suffix(2);
  const size_t dot = v.find('.');
  if (dot == std::string_view::npos || !allDigits(v.substr(0, dot)) || v.size() - dot - 1 != 3 ||
      !allDigits(v.substr(dot + 1))) {
    return std::nullopt;
  }
  return std::stod(std::string(v));
}

class DownloaderTest : public ::testing::Test {
 protected:
  fs::path root() const { return tmp_ / "browser"; }
  fs::path versionDir() const { return root() / "chromium-1321438"; }
  fs::path executable() const { return versionDir() / "chrome"; }
  std::string url(const MirrorServer& s) const { return s.base() + "/" + kArchivePath; }

  Result<fs::path> download(const std::vector<std::string>& mirrors, DownloadLimits limits) {
    lines_.clear();
    return downloadBuild(
        root(), kBundledBuild, mirrors, [this](const ReportLine& line) { lines_.push_back(line); },
        limits);
  }

  // The "Progress:" values between two labels (the transfer: after "Download:", the
  // unpacking: after "Unzip:").
  std::vector<std::string> progressAfter(const std::string& label) const {
    std::vector<std::string> values;
    bool inside = false;
    for (const auto& line : lines_) {
      if (line.at(0) == "Progress:") {
        if (inside) values.push_back(line.at(1));
      } else {
        inside = line.at(0) == label;
      }
    }
    return values;
  }

  void expectGoodBuild() const {
    EXPECT_EQ(readFile(executable()), "#!/bin/sh\necho 'Chromium 128.0.0.0'\n");
    EXPECT_EQ(permsOf(executable()), fs::perms(0755));
    EXPECT_EQ(permsOf(versionDir() / "chrome_crashpad_handler"), fs::perms(0755));
    EXPECT_EQ(permsOf(versionDir() / "resources.pak"), fs::perms(0644));
    EXPECT_EQ(readFile(versionDir() / "locales" / "en-US.pak"), "en-US");
    EXPECT_EQ(readFile(versionDir() / "chrome_crashpad_handler"),
              testing::snapshotEntries()[2].data);
    // Nothing but the build stays in the root: no archive, no staging tree.
    EXPECT_THAT(entriesOf(root()), ::testing::ElementsAre("chromium-1321438"));
  }

  TempDir tmp_;
  MirrorServer mirror_;
  std::vector<ReportLine> lines_;
  const std::string zip_ = testing::makeZip(testing::snapshotEntries());
};

TEST_F(DownloaderTest, DeclaredLengthInstallsTheBuildKeepingExecutableBits) {
  mirror_.serve(kArchivePath, Reply{.body = zip_});

  auto got = download({mirror_.base()}, quiet());

  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(*got, executable());
  expectGoodBuild();
  const std::vector<ReportLine> expected = {
      {"Download:", url(mirror_)},
      {"Progress:", "00%"},
      {"Unzip:", versionDir().string()},
      {"Progress:", "00%"},
      {"Downloaded:", versionDir().string()},
  };
  EXPECT_EQ(lines_, expected);
}

TEST_F(DownloaderTest, ChunkedTransferReportsMegabytesThenUnzipPercentages) {
  mirror_.serve(kArchivePath, Reply{.body = zip_, .chunked = true});

  auto got = download({mirror_.base()}, quiet());

  ASSERT_TRUE(got) << got.error().message;
  expectGoodBuild();
  EXPECT_EQ(progressAfter("Download:"), std::vector<std::string>{"0.000MB"});
  EXPECT_EQ(progressAfter("Unzip:"), std::vector<std::string>{"00%"});
}

// With no pause between reports every piece shows, so each phase must climb from its first
// value to its whole total in order.
TEST_F(DownloaderTest, EachPhaseClimbsFromZeroToItsTotal) {
  struct Case {
    const char* name;
    bool chunked;
  };
  for (const Case c : {Case{"declared length", false}, Case{"chunked", true}}) {
    SCOPED_TRACE(c.name);
    mirror_.serve(kArchivePath, Reply{.body = zip_, .chunked = c.chunked});
    ASSERT_TRUE(download({mirror_.base()}, chatty()));

    const auto transfer = progressAfter("Download:");
    ASSERT_GT(transfer.size(), 3u);  // ~300 KiB arrives in many pieces
    std::vector<double> amounts;
    for (const auto& v : transfer) {
      const auto amount = c.chunked ? megabyteAmount(v) : percentAmount(v);
      ASSERT_TRUE(amount) << v;
      amounts.push_back(*amount);
    }
    EXPECT_EQ(amounts.front(), 0);
    EXPECT_TRUE(std::is_sorted(amounts.begin(), amounts.end()));
    if (c.chunked) {
      char whole[32];
      std::snprintf(whole, sizeof whole, "%.3f", zip_.size() / (1024.0 * 1024.0));
      EXPECT_EQ(transfer.back(), std::string(whole) + "MB");
    } else {
      EXPECT_EQ(transfer.back(), "100%");
    }

    const auto unzip = progressAfter("Unzip:");
    ASSERT_GE(unzip.size(), 2u);
    EXPECT_EQ(unzip.front(), "00%");
    EXPECT_EQ(unzip.back(), "100%");
    std::vector<int> percents;
    for (const auto& v : unzip) percents.push_back(std::stoi(v));
    EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));
  }
}

TEST_F(DownloaderTest, MirrorThatRefusesBeforeTheTransferFallsThroughToTheNext) {
  struct Case {
    const char* name;
    std::optional<Reply> first;  // absent: the first mirror answers 404
    bool refused = false;        // the first mirror's port is closed
  };
  const Case cases[] = {
      {"404", std::nullopt},
      {"HTML page", Reply{.contentType = "text/html", .body = "<html>portal</html>"}},
      {"connection refused", std::nullopt, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto first = std::make_unique<MirrorServer>();
    const std::string firstBase = first->base();
    if (c.first) first->serve(kArchivePath, *c.first);
    if (c.refused) first.reset();
    MirrorServer second;
    second.serve(kArchivePath, Reply{.body = zip_});

    auto got = download({firstBase, second.base()}, quiet());

    ASSERT_TRUE(got) << got.error().message;
    expectGoodBuild();
    if (first) {
      EXPECT_EQ(first->hits(kArchivePath), 1);
    }
    EXPECT_EQ(second.hits(kArchivePath), 1);
    // Both attempts announce themselves, but the transfer phase starts only once.
    const std::vector<ReportLine> expected = {
        {"Download:", firstBase + "/" + kArchivePath},
        {"Download:", url(second)},
        {"Progress:", "00%"},
        {"Unzip:", versionDir().string()},
        {"Progress:", "00%"},
        {"Downloaded:", versionDir().string()},
    };
    EXPECT_EQ(lines_, expected);
  }
}

TEST_F(DownloaderTest, TransferBrokenMidwayFailsWithoutRestartingOnAnotherMirror) {
  mirror_.serve(kArchivePath, Reply{.body = zip_, .cutAfter = zip_.size() / 2});
  MirrorServer second;
  second.serve(kArchivePath, Reply{.body = zip_});

  auto got = download({mirror_.base(), second.base()}, quiet());

  ASSERT_FALSE(got);
  EXPECT_THAT(got.error().message, HasSubstr("传输中断"));
  EXPECT_EQ(second.hits(kArchivePath), 0);
  EXPECT_TRUE(entriesOf(root()).empty());
}

TEST_F(DownloaderTest, NoMirrorServingTheArchiveNamesEveryRefusal) {
  MirrorServer second;
  auto got = download({mirror_.base(), second.base()}, quiet());

  ASSERT_FALSE(got);
  // Each mirror by its host alone: the full addresses made this a paragraph of text.
  auto host = [](const MirrorServer& s) {
    const std::string base = s.base();
    const auto start = base.find("://") + 3;
    return base.substr(start, base.find('/', start) - start);
  };
  EXPECT_EQ(got.error().message, "所有镜像均无法下载: HTTP 404 (" + host(mirror_) +
                                     "); HTTP 404 (" + host(second) + ")");
  EXPECT_FALSE(fs::exists(executable()));
}

TEST_F(DownloaderTest, UnreachableMirrorIsNamedByItsHostInChinese) {
  auto got = download({"http://127.0.0.1:1/snapshots"}, quiet());
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message, "所有镜像均无法下载: 无法连接服务器 (127.0.0.1:1)");
}

TEST_F(DownloaderTest, RemnantsOfAnEarlierAttemptAreRemovedFirst) {
  fs::create_directories(versionDir() / "old");
  std::ofstream(versionDir() / "old" / "stale.bin") << "stale";
  std::ofstream(versionDir() / "leftover") << "x";
  fs::create_directories(root() / "chromium-1321438.staging" / "half");
  std::ofstream(root() / "chromium-1321438.download.zip") << "partial";

  // They go even when this attempt fails too: nothing partial survives into the next one.
  ASSERT_FALSE(download({mirror_.base()}, quiet()));
  EXPECT_TRUE(entriesOf(root()).empty());

  fs::create_directories(versionDir() / "old");
  std::ofstream(versionDir() / "old" / "stale.bin") << "stale";
  std::ofstream(versionDir() / "leftover") << "x";
  mirror_.serve(kArchivePath, Reply{.body = zip_});
  auto got = download({mirror_.base()}, quiet());

  ASSERT_TRUE(got) << got.error().message;
  expectGoodBuild();
  EXPECT_FALSE(fs::exists(versionDir() / "old"));
  EXPECT_FALSE(fs::exists(versionDir() / "leftover"));
}

// Each bad download fails with its own reason, leaves nothing in the root (in particular no
// executable at its final path), writes nothing outside it, and the next download starts clean.
TEST_F(DownloaderTest, BadTransfersAndArchivesFailAndLeaveNothingBehind) {
  using testing::ZipEntry;
  auto withExtra = [](ZipEntry extra) {
    auto entries = testing::snapshotEntries();
    entries.push_back(std::move(extra));
    return testing::makeZip(entries);
  };
  std::string corrupted = zip_;
  {
    // The helper's random bytes are stored verbatim; flipping one must trip the CRC check.
    const std::string helper = testing::snapshotEntries()[2].data;
    const size_t at = corrupted.find(helper.substr(150'000, 64));
    ASSERT_NE(at, std::string::npos);
    corrupted[at] = static_cast<char>(corrupted[at] ^ 0x55);
  }

  struct Case {
    const char* name;
    Reply reply;
    const char* reason;
  };
  const std::vector<Case> cases = {
      {"declared length not met", Reply{.body = zip_, .cutAfter = zip_.size() / 2}, "传输中断"},
      {"chunked body cut short", Reply{.body = zip_, .chunked = true, .cutAfter = zip_.size() / 2},
       "传输中断"},
      {"transfer stalls", Reply{.body = zip_, .cutAfter = zip_.size() / 2, .hangAfterCut = true},
       "没有收到数据"},
      {"HTML instead of an archive",
       Reply{.contentType = "text/html", .body = "<!doctype html><p>Not here</p>"},
       "返回的内容不是 ZIP 压缩包"},
      {"truncated archive", Reply{.body = zip_.substr(0, zip_.size() * 3 / 5)}, "无法打开压缩包"},
      {"damaged entry data", Reply{.body = corrupted}, "已损坏"},
      {"entry climbs with ..", Reply{.body = withExtra({"chrome-linux/../../evil", "x"})},
       "压缩包条目路径不安全: chrome-linux/../../evil"},
      {"absolute entry", Reply{.body = withExtra({"/tmp/evil", "x"})}, "压缩包条目路径不安全"},
      {"drive letter", Reply{.body = withExtra({"C:/evil", "x"})}, "压缩包条目路径不安全"},
      {"backslashes", Reply{.body = withExtra({"chrome-linux\\..\\..\\evil", "x"})},
       "压缩包条目路径不安全"},
      {"symbolic link", Reply{.body = withExtra({"chrome-linux/link", "/etc/passwd", 0120777})},
       "压缩包条目类型不受支持"},
      {"second top-level folder", Reply{.body = withExtra({"other/file", "x"})},
       "不在唯一的顶层目录中"},
      {"file beside the folder", Reply{.body = withExtra({"README", "x"})}, "不在唯一的顶层目录中"},
      {"no executable",
       Reply{.body = testing::makeZip(
                 {{"chrome-linux/", "", 040755}, {"chrome-linux/chromium", "x", 0100755}})},
       "缺少 chrome-linux/chrome"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    mirror_.serve(kArchivePath, c.reply);
    auto limits = quiet();
    limits.stallTimeout = 300ms;

    auto got = download({mirror_.base()}, limits);

    ASSERT_FALSE(got);
    EXPECT_THAT(got.error().message, HasSubstr(c.reason));
    EXPECT_FALSE(fs::exists(executable()));
    EXPECT_TRUE(entriesOf(root()).empty());
    EXPECT_FALSE(fs::exists(tmp_ / "evil"));
    EXPECT_FALSE(fs::exists(root() / "evil"));

    mirror_.serve(kArchivePath, Reply{.body = zip_});
    auto again = download({mirror_.base()}, quiet());
    ASSERT_TRUE(again) << again.error().message;
    expectGoodBuild();
    fs::remove_all(root());
  }
}

TEST(EntryNameTest, OnlyNamesThatStayInsideAreSafe) {
  for (const char* name : {"chrome-linux/chrome", "chrome-linux/", "a/b..c/..d", "a/./b"}) {
    EXPECT_TRUE(entryNameIsSafe(name)) << name;
  }
  for (const char* name :
       {"", "..", "a/../../b", "a/..", "/etc/passwd", "C:/x", "c:x", "a\\b", "a/b\\..\\..\\c"}) {
    EXPECT_FALSE(entryNameIsSafe(name)) << name;
  }
}

}  // namespace
}  // namespace pluvara::browser
