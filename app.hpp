#pragma once
// App: the facade the page calls. Start-up fills it; every operation waits for start-up first.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "internal/bridge/context.hpp"
#include "internal/models/avatar.hpp"
#include "internal/models/plugin.hpp"
#include "internal/util/error.hpp"

namespace pluvara {

namespace store {
class Store;
}
namespace browser {
class Manager;
}
namespace plugin {
class Manager;
}

// The automation API's fixed default port, on 127.0.0.1 only.
inline constexpr int kDefaultApiPort = 47325;

// The automation API as the window's settings dialog shows it. The window is the user's own
// interface, so it may show the key.
struct ApiSettings {
  bool enabled = false;
  int port = kDefaultApiPort;
  std::string key;
  std::string address;  // "http://127.0.0.1:<port>"
  std::string error;    // why an enabled API is not serving; empty otherwise
};

// What serves the automation API; the program that has one attaches it before start-up.
class ApiHost {
 public:
  virtual ~ApiHost() = default;
  // Serves with these settings, or stops serving when disabled. A failure leaves whatever
  // served before serving on.
  virtual Status apply(bool enabled, int port, const std::string& key) = 0;
};

// The running browser's DevTools port and browser-level address.
struct BrowserEndpoint {
  int port = 0;
  std::string wsURL;
};

struct AppOptions {
  // Snapshot mirrors for the built-in browser; empty means the public defaults.
  std::vector<std::string> mirrors;
  // The whole proxy check.
  std::chrono::milliseconds proxyCheckLimit{10000};
};

// What CheckProxy found: the address the far side saw, and the time the request took.
struct ProxyCheck {
  std::string ip;
  std::int64_t latencyMs = 0;
};

class App {
 public:
  explicit App(AppOptions options = {});
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // Runs the start-up steps; on an essential failure writes it to stderr and exits with 2.
  void startup(bridge::Context* ctx);
  // The same steps, giving the failure instead of ending the process.
  Status runStartup(bridge::Context* ctx);
  void shutdown();

  const std::filesystem::path& dataDir() const { return dataDir_; }
  // Before start-up, which applies the stored API settings to it.
  void attachApi(ApiHost* host) { apiHost_ = host; }

  Result<std::vector<models::Avatar>> ListAvatars();
  // ListAvatars as the bridge answers it, without building the records first.
  Result<std::string> ListAvatarsJson();
  // A number that changes whenever what the lists answer may have changed (every write to
  // data.db, browser statuses included) and never on a read: the page lists again only then.
  std::uint64_t GetRevision();
  Result<models::Avatar> CreateAvatar(models::Avatar a);
  Status UpdateAvatar(models::Avatar a);
  Status DeleteAvatar(const std::string& id);
  Status StartAvatar(const std::string& id);
  Status StopAvatar(const std::string& id);
  // One record; "镜户不存在" when there is none.
  Result<models::Avatar> GetAvatar(const std::string& id);
  // The avatar's running browser; nothing while none runs or it is still starting.
  std::optional<BrowserEndpoint> BrowserEndpointOf(const std::string& id);
  // Whether a browser of the avatar runs or is starting.
  bool BrowserActive(const std::string& id);
  // The avatar list with every proxy password hidden, as JSON text.
  Result<std::string> ListAvatarsJsonWithoutPasswords();

  // The automation API's settings; the key is made on first ask. Each change is applied to the
  // attached host at once and kept only when it took effect.
  Result<ApiSettings> GetApiSettings();
  Result<ApiSettings> SetApiEnabled(bool enabled);
  Result<ApiSettings> SetApiPort(std::int64_t port);
  Result<ApiSettings> NewApiKey();

  std::string DetectBrowser();
  std::string GetBrowserPath();
  Status SetBrowserPath(const std::string& path);
  std::string GetBrowserMode();
  Status SetBrowserMode(const std::string& mode);
  Result<std::string> PickBrowserPath();
  std::string GetBundledBrowserPath();
  std::string GetBrowserVersion(const std::string& path);
  Result<std::string> DownloadBrowser();

  Result<std::string> PickZip();
  Result<models::Plugin> ImportPlugin(const std::string& path);
  Result<models::Plugin> ImportPluginFromURL(const std::string& url);
  Result<std::vector<models::Plugin>> ListPlugins();
  Status DeletePlugin(const std::string& id);

  // Many avatars at once (app_bulk.cpp).
  // Every record through CreateAvatar's rules, stored in one transaction: all or none. A refused
  // record is named by its position, counted from 1.
  Result<std::vector<models::Avatar>> CreateAvatars(std::vector<models::Avatar> list);
  Status SetAvatarsGroup(const std::vector<std::string>& ids, const std::string& group);
  // How many starts a bulk start runs at a time: the setting "bulk_start_parallel", else 3.
  std::int64_t GetBulkStartParallel();
  // Asks where to save, then writes the avatars named by ids, in list order. The path written,
  // or the empty text when the user cancelled.
  Result<std::string> ExportAvatars(const std::vector<std::string>& ids, bool withPasswords);
  struct ImportReport {
    std::string path;  // empty when the user cancelled
    std::size_t imported = 0;
    std::vector<std::string> failures;  // "第 3 条: ...", in file order
  };
  // Asks for a file and creates an avatar from every good record in it.
  Result<ImportReport> ImportAvatars();
  // One request through the avatar's proxy as the editor holds it, saved or not, to the address
  // in the setting "proxy_check_url".
  Result<ProxyCheck> CheckProxy(const models::Avatar& a);

 private:
  void waitReady();
  // With apiMu_ held.
  Result<ApiSettings> readApiSettings();
  Status applyApi(bool enabled, int port, const std::string& key);
  // CreateAvatar's rules: a name is required; ID, profile, status and time are assigned.
  Status prepareNew(models::Avatar& a);

  AppOptions options_;
  bridge::Context* ctx_ = nullptr;
  std::filesystem::path dataDir_;
  std::unique_ptr<store::Store> store_;
  std::unique_ptr<browser::Manager> browser_;
  std::unique_ptr<plugin::Manager> plugins_;

  std::mutex readyMu_;
  std::condition_variable readyCv_;
  bool ready_ = false;

  ApiHost* apiHost_ = nullptr;
  std::mutex apiMu_;      // one settings change at a time, applied in order
  std::string apiError_;  // guarded by apiMu_: why the enabled API does not serve
};

}  // namespace pluvara
