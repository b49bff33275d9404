#pragma once
// The browser Manager: one browser process per running avatar, their DevTools endpoints, the
// title lock, stopping and recovery, and the choice of the browser executable.

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "internal/browser/downloader.hpp"
#include "internal/browser/launch_args.hpp"
#include "internal/browser/probe.hpp"
#include "internal/models/avatar.hpp"
#include "internal/platform/cdp.hpp"
#include "internal/platform/process.hpp"
#include "internal/util/error.hpp"

namespace pluvara::store {
class Store;
}

namespace pluvara::browser {

// Every time limit of the manager; tests shorten them.
struct ManagerOptions {
  std::chrono::milliseconds startWait{20000};       // the endpoint must answer after a start
  std::chrono::milliseconds stopWait{5000};         // a browser of this run must exit
  std::chrono::milliseconds adoptedStopWait{3000};  // an adopted browser's port must close
  std::chrono::milliseconds newPagePause{300};      // before a new page gets the title lock
  std::chrono::milliseconds devtoolsAnswer{5000};   // any DevTools command
  std::chrono::milliseconds versionDeadline{3000};  // "--version" probe
  ProbeOptions probe;
};

// The file name of the built-in browser's executable inside its version directory.
#ifdef _WIN32
inline constexpr const char* kBundledExe = "chrome.exe";
#else
inline constexpr const char* kBundledExe = "chrome";
#endif

// Where a resolved executable came from: "user", "system" or "bundled".
struct ResolvedBrowser {
  std::string path;
  std::string source;
};

// What recovery found: the avatars whose browsers still answer, and the first store failure.
struct Recovered {
  std::vector<std::string> alive;
  Status status;
};

// The system browser: the first of the well-known names found on PATH, or the empty text.
std::string DetectBrowserPath();

// The settings operations behind App; every read failure counts as an unset setting.
std::string GetBrowserPath(store::Store& store);
Status SetBrowserPath(store::Store& store, const std::string& path);
std::string GetBrowserMode(store::Store& store);
Status SetBrowserMode(store::Store& store, const std::string& mode);

// The trimmed standard output of "<path> --version", or the empty text on any failure.
std::string GetBrowserVersion(const std::string& path,
                              std::chrono::milliseconds deadline = std::chrono::seconds(3));

// Whether a "--version" answer names an unbranded Chromium, which loads unpacked extensions;
// branded builds (Google Chrome, Microsoft Edge) ignore "--load-extension".
bool isUnbrandedChromium(std::string_view version);

class Manager {
 public:
  // One entry of the instance table.
  struct proc {
    std::shared_ptr<platform::Process> cmd;
    const platform::Signal* done = nullptr;              // the exit watcher's signal, owned by cmd
    std::shared_ptr<platform::cdp::Connection> browser;  // guarded by mu_
    bool starting = true;  // guarded by mu_: Start has not returned yet
    bool deleted = false;  // guarded by mu_: the avatar was deleted while it started
  };

  // Creates "profiles" and "browser" in the data directory.
  static Result<std::unique_ptr<Manager>> NewManager(
      const std::filesystem::path& dataDir, store::Store& store,
      std::vector<std::string> mirrors = defaultMirrors(), ManagerOptions options = {});
  ~Manager();
  Manager(const Manager&) = delete;
  Manager& operator=(const Manager&) = delete;

  std::string ProfileDir(std::string_view avatarID) const;

  Status Start(const models::Avatar& a, const std::vector<std::string>& extensionDirs);
  Status Stop(const models::Avatar& a);
  Recovered Recover();
  // Asks the browser behind the port to close over a connection of its own.
  void closeGracefully(int port);

  std::string bundledPath() const;
  std::string GetBundledBrowserPath() const { return bundledPath(); }
  Result<ResolvedBrowser> ResolveBrowserPath(const std::string& mode);
  // The executable a start runs: resolved by the mode, or, when extensions are to be loaded, a
  // browser that loads unpacked extensions (the built-in one first).
  Result<std::string> launchExecutable(const std::string& mode, bool extensions);

  // Downloads the built-in browser, one download at a time; gives the executable's path.
  Result<std::string> DownloadBrowser(std::function<void(int)> progress);

  const std::filesystem::path& browserRoot() const { return browserRoot_; }
  const std::vector<std::string>& mirrors() const { return mirrors_; }
  const ManagerOptions& options() const { return options_; }
  store::Store& storeHandle() { return store_; }
  // Whether the instance table holds an entry for the avatar.
  bool hasEntry(std::string_view avatarID) const;
  // For an avatar just deleted: stops the browser the table still holds for it, or, while its
  // start is under way, leaves the closing to that start, which then fails with "镜户不存在".
  Status StopDeleted(const models::Avatar& a);

 private:
  Manager(const std::filesystem::path& dataDir, store::Store& store,
          std::vector<std::string> mirrors, ManagerOptions options);

  mutable std::mutex mu_;  // guards procs_ and each entry's browser
  std::mutex dlMu_;        // one built-in browser download at a time
  std::map<std::string, std::shared_ptr<proc>, std::less<>> procs_;
  store::Store& store_;
  std::filesystem::path dataDir_;
  std::filesystem::path profiles_;
  std::filesystem::path browserRoot_;
  std::vector<std::string> mirrors_;
  ManagerOptions options_;
};

}  // namespace pluvara::browser
