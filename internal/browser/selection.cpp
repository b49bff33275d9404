#include <algorithm>
#include <array>
#include <filesystem>

#include "internal/browser/manager.hpp"
#include "internal/browser/text.hpp"
#include "internal/platform/process.hpp"
#include "internal/store/store.hpp"

namespace pluvara::browser {

namespace fs = std::filesystem;

namespace {

constexpr std::array<const char*, 6> kSystemCandidates = {"google-chrome",  "google-chrome-stable",
                                                          "chromium",       "chromium-browser",
                                                          "microsoft-edge", "msedge"};

std::string readSetting(store::Store& store, std::string_view key) {
  auto value = store.GetSetting(key);
  return value ? *value : "";
}

// An existing entry that is not a directory (symbolic links followed).
bool isFileLike(const std::string& path) {
  std::error_code ec;
  auto st = fs::status(path, ec);
  return !ec && fs::exists(st) && !fs::is_directory(st);
}

}  // namespace

std::string DetectBrowserPath() {
  for (const char* name : kSystemCandidates) {
    auto found = platform::lookPath(name);
    if (!found.empty()) return found.string();
  }
  return "";
}

std::string GetBrowserPath(store::Store& store) {
  return readSetting(store, "browser_path");
}

Status SetBrowserPath(store::Store& store, const std::string& path) {
  if (path.empty()) return store.SetSetting("browser_path", "");
  if (!isFileLike(path)) return fail("路径不存在或不是文件: " + path);
  return store.SetSetting("browser_path", path);
}

std::string GetBrowserMode(store::Store& store) {
  std::string mode = readSetting(store, "browser_mode");
  return mode.empty() ? "auto" : mode;
}

Status SetBrowserMode(store::Store& store, const std::string& mode) {
  if (mode != "auto" && mode != "system" && mode != "bundled")
    return fail("无效的浏览器模式: " + mode);
  return store.SetSetting("browser_mode", mode);
}

std::string GetBrowserVersion(const std::string& path, std::chrono::milliseconds deadline) {
  if (path.empty()) return "";
  auto run = platform::runWithDeadline(path, {"--version"}, deadline);
  if (!run || run->timedOut || run->exitCode != 0) return "";
  return trimSpace(run->out);
}

bool isUnbrandedChromium(std::string_view version) {
  return version.starts_with("Chromium");
}

std::string Manager::bundledPath() const {
  fs::path exe = browserRoot_ / ("chromium-" + std::to_string(kBundledBuild)) / kBundledExe;
  std::error_code ec;
  auto st = fs::status(exe, ec);
  if (ec || !fs::exists(st)) return "";
  return exe.string();
}

Result<ResolvedBrowser> Manager::ResolveBrowserPath(const std::string& mode) {
  if (mode == "system") {
    auto path = DetectBrowserPath();
    if (path.empty()) return fail("未检测到系统 Chrome/Edge");
    return ResolvedBrowser{path, "system"};
  }
  if (mode == "bundled") {
    auto path = bundledPath();
    if (path.empty()) return fail("内置 Chromium 尚未下载，请先点击「下载内核」");
    return ResolvedBrowser{path, "bundled"};
  }
  std::string user = readSetting(store_, "browser_path");
  if (!user.empty()) {
    if (isFileLike(user)) return ResolvedBrowser{user, "user"};
    // A stale choice is forgotten so the interface stops offering it.
    (void)store_.SetSetting("browser_path", "");
  }
  if (auto path = DetectBrowserPath(); !path.empty()) return ResolvedBrowser{path, "system"};
  if (auto path = bundledPath(); !path.empty()) return ResolvedBrowser{path, "bundled"};
  return fail("未检测到浏览器，请下载内置内核或手动指定路径");
}

Result<std::string> Manager::launchExecutable(const std::string& mode, bool extensions) {
  if (!extensions) {
    auto resolved = ResolveBrowserPath(mode);
    if (!resolved) return std::unexpected(resolved.error());
    return resolved->path;
  }
  if (mode == "system")
    return fail("内核模式为「系统 Chrome」，不支持加载插件。请切换到「自动」或「内置 Chromium」");
  if (auto path = bundledPath(); !path.empty()) return path;
  if (mode != "bundled") {
    // Without the built-in browser, an unbranded Chromium at hand does as well: first the one
    // the mode resolves to (the user's choice wins), then the system browser.
    std::vector<std::string> candidates;
    if (auto resolved = ResolveBrowserPath(mode)) candidates.push_back(resolved->path);
    if (auto system = DetectBrowserPath();
        !system.empty() && std::ranges::find(candidates, system) == candidates.end())
      candidates.push_back(system);
    for (const auto& path : candidates) {
      if (isUnbrandedChromium(GetBrowserVersion(path, options_.versionDeadline))) return path;
    }
  }
  return fail("镜户配置了插件，需要内置 Chromium 内核。请先在状态栏点击「下载内核」");
}

}  // namespace pluvara::browser
