#pragma once
// The browser Manager: one browser process per running avatar, their DevTools endpoints, the
// title lock, stopping and recovery, and the choice of the browser executable.

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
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
  std::chrono::milliseconds exitPoll{100};          // how soon a browser's own exit is noticed
  std::chrono::milliseconds adoptedProbe{500};      // an adopted browser without a connection
  std::chrono::milliseconds relayReady{5000};       // the proxy relay must listen
  // The relay program for proxies with a user name; empty means the one installed with the program.
  std::filesystem::path relayExe;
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
    // Set by Start once it spawned the browser; other threads use it only after starting.
    std::shared_ptr<platform::Process> cmd;
    const platform::Signal* done = nullptr;              // the exit watcher's signal, owned by cmd
    std::shared_ptr<platform::cdp::Connection> browser;  // guarded by mu_
    // Guarded by mu_: the browser-level DevTools address, whose ID names this browser alone.
    std::string wsURL;
    int port = 0;           // guarded by mu_: the DevTools port, held from its choice on
    bool starting = true;   // guarded by mu_: Start has not returned yet
    bool deleted = false;   // guarded by mu_: the avatar was deleted while it started
    bool stopping = false;  // guarded by mu_: a Stop came while it started and waits for it
    // Guarded by mu_: a Stop or the exit watch has taken charge of recording the end; the entry
    // leaves the table only after that, so no newer start can be overwritten by it.
    bool ending = false;
    platform::Signal gone;  // the end is recorded and the entry removed
  };

  // A browser of an earlier run found alive by Recover: only its endpoint is known.
  struct adopted {
    int port = 0;
    std::string wsURL;                                // its identity; empty when unreadable
    std::shared_ptr<platform::cdp::Connection> conn;  // guarded by mu_; ends with the browser
    bool ending = false;  // guarded by mu_: a Stop or the watch records its end
    std::chrono::steady_clock::time_point nextProbe;  // used by the watch thread only
    platform::Signal gone;                            // the end is recorded, the record removed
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
  // Ends the watch over running browsers; nothing touches the store after it returns. The
  // destructor calls it; App calls it before it closes the store.
  void stopWatching();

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
  // The DevTools port and browser address of the avatar's running browser (started by this run
  // or adopted); nothing while none runs, while it starts or while it ends.
  struct Endpoint {
    int port = 0;
    std::string wsURL;
  };
  std::optional<Endpoint> endpoint(std::string_view avatarID) const;
  // Whether a browser of the avatar runs or is being started or adopted.
  bool active(std::string_view avatarID) const;
  // For an avatar just deleted: stops the browser the table still holds for it, or, while its
  // start is under way, leaves the closing to that start, which then fails with "镜户不存在".
  Status StopDeleted(const models::Avatar& a);

 private:
  Manager(const std::filesystem::path& dataDir, store::Store& store,
          std::vector<std::string> mirrors, ManagerOptions options);

  enum class Launch { ready, exited, cancelled, timedOut };
  // Until the browser answers on its port (its address then in wsURL), ends, or the start is
  // called off or times out.
  Launch awaitLaunch(const proc& entry, int port, const std::filesystem::path& log,
                     std::string& wsURL);
  // Why a start was called off: "镜户不存在" after a deletion, else a stop.
  std::string cancelText(const proc& entry) const;
  // Closes the browser of an entry: politely while it still runs, by force after stopWait.
  void closeEntry(proc& entry);
  // Records the end of a browser whose entry the caller has taken charge of, then removes it.
  Status recordEnd(const std::string& avatarID, const std::shared_ptr<proc>& entry);
  // Sends Browser.close to the browser with that DevTools address only; false when it could not
  // be reached.
  bool closeAt(const std::string& wsURL);
  void adopt(const std::string& avatarID, int port);
  // Whether a browser of the table has or is about to have that port; the caller holds mu_.
  bool portHeld(int port) const;
  // Sets up the window title lock of an avatar's browser; nothing when it cannot.
  std::shared_ptr<platform::cdp::Connection> lockTitle(int port, const models::Avatar& a);
  Status stopAdopted(const std::string& avatarID, const std::shared_ptr<adopted>& ad);
  Status recordAdoptedEnd(const std::string& avatarID, const std::shared_ptr<adopted>& ad);
  // Whether an adopted browser is gone; used by the watch thread only.
  bool adoptedEnded(adopted& ad);
  void watchLoop();

  mutable std::mutex mu_;  // guards procs_, adopted_, each entry's browser and the watch's stop
  std::mutex dlMu_;        // one built-in browser download at a time
  std::map<std::string, std::shared_ptr<proc>, std::less<>> procs_;
  std::map<std::string, std::shared_ptr<adopted>, std::less<>> adopted_;
  std::condition_variable watchCv_;  // with mu_: something to watch, or the end of the watch
  bool quit_ = false;                // guarded by mu_
  store::Store& store_;
  std::filesystem::path dataDir_;
  std::filesystem::path profiles_;
  std::filesystem::path browserRoot_;
  std::vector<std::string> mirrors_;
  ManagerOptions options_;
  std::thread watcher_;  // last: it starts once everything it reads exists
};

}  // namespace pluvara::browser
