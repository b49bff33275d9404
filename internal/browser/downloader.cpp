#include "internal/browser/downloader.hpp"

#include <system_error>
#include <utility>

#include "internal/browser/snapshot_fetch.hpp"
#include "internal/browser/snapshot_unzip.hpp"
#include "internal/platform/paths.hpp"

namespace pluvara::browser {
namespace {

namespace fs = std::filesystem;

struct SnapshotTarget {
  const char* platform;
  const char* archive;
  const char* executable;
};

#ifdef _WIN32
constexpr SnapshotTarget kTarget{"Win_x64", "chrome-win.zip", "chrome.exe"};
#else
constexpr SnapshotTarget kTarget{"Linux_x64", "chrome-linux.zip", "chrome"};
#endif

std::string pathText(const fs::path& p) {
  const auto u8 = p.u8string();
  return std::string(u8.begin(), u8.end());
}

// The downloaded archive and the half-built tree never outlive the call, whatever its outcome.
class Scratch {
 public:
  explicit Scratch(std::vector<fs::path> paths) : paths_(std::move(paths)) {}
  ~Scratch() {
    for (const auto& p : paths_) {
      std::error_code ec;
      fs::remove_all(p, ec);
    }
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;

 private:
  std::vector<fs::path> paths_;
};

Status removeTree(const fs::path& p) {
  std::error_code ec;
  fs::remove_all(p, ec);
  if (ec) return fail("无法删除 " + pathText(p) + ": " + ec.message());
  return {};
}

std::string archiveURL(std::string mirror, int build) {
  while (!mirror.empty() && mirror.back() == '/') mirror.pop_back();
  return mirror + "/" + kTarget.platform + "/" + std::to_string(build) + "/" + kTarget.archive;
}

}  // namespace

std::vector<std::string> defaultMirrors() {
  return {
      "https://storage.googleapis.com/chromium-browser-snapshots",
      // Serves the same paths where Google's storage is out of reach (mainland China).
      "https://cdn.npmmirror.com/binaries/chromium-browser-snapshots",
  };
}

Result<fs::path> downloadBuild(const fs::path& root, int build,
                               const std::vector<std::string>& mirrors, const ReportSink& report,
                               const DownloadLimits& limits) {
  const ReportSink emit = report ? report : ReportSink([](const ReportLine&) {});
  const std::string name = "chromium-" + std::to_string(build);
  const fs::path versionDir = root / name;
  const fs::path archive = root / (name + ".download.zip");
  const fs::path staging = root / (name + ".staging");

  if (auto made = platform::makeDirs(root); !made) return std::unexpected(made.error());
  // Whatever an earlier attempt left (a partial tree, or scratch files of a process that died
  // mid-download) goes before anything new is written.
  for (const auto& p : {versionDir, staging, archive}) {
    if (auto removed = removeTree(p); !removed) return std::unexpected(removed.error());
  }
  Scratch scratch({archive, staging});

  if (mirrors.empty()) return fail("没有可用的下载镜像");
  std::string refusals;
  bool fetched = false;
  for (const auto& mirror : mirrors) {
    auto got = fetchArchive(archiveURL(mirror, build), archive, emit, limits);
    if (got) {
      fetched = true;
      break;
    }
    // Once bytes of the archive have been reported, the transfer is this mirror's to finish.
    if (got.error().started) return std::unexpected(got.error().error);
    if (!refusals.empty()) refusals += "; ";
    refusals += got.error().error.message;
  }
  if (!fetched) return fail("所有镜像均无法下载: " + refusals);

  emit({"Unzip:", pathText(versionDir)});
  if (auto unpacked =
          unpackSnapshot(archive, staging, kTarget.executable, emit, limits.reportInterval);
      !unpacked) {
    return std::unexpected(unpacked.error());
  }
  // One rename puts the whole tree, executable included, in place at once.
  if (auto removed = removeTree(versionDir); !removed) return std::unexpected(removed.error());
  std::error_code ec;
  fs::rename(staging, versionDir, ec);
  if (ec)
    return fail("无法移动 " + pathText(staging) + " 到 " + pathText(versionDir) + ": " +
                ec.message());
  emit({"Downloaded:", pathText(versionDir)});
  return versionDir / kTarget.executable;
}

}  // namespace pluvara::browser
