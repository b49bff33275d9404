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

  Result<std::vector<models::Avatar>> ListAvatars();
  // ListAvatars as the bridge answers it, without building the records first.
  Result<std::string> ListAvatarsJson();
  Result<models::Avatar> CreateAvatar(models::Avatar a);
  Status UpdateAvatar(models::Avatar a);
  Status DeleteAvatar(const std::string& id);
  Status StartAvatar(const std::string& id);
  Status StopAvatar(const std::string& id);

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

  // One request through the avatar's proxy as the editor holds it, saved or not, to the address
  // in the setting "proxy_check_url".
  Result<ProxyCheck> CheckProxy(const models::Avatar& a);

 private:
  void waitReady();

  AppOptions options_;
  bridge::Context* ctx_ = nullptr;
  std::filesystem::path dataDir_;
  std::unique_ptr<store::Store> store_;
  std::unique_ptr<browser::Manager> browser_;
  std::unique_ptr<plugin::Manager> plugins_;

  std::mutex readyMu_;
  std::condition_variable readyCv_;
  bool ready_ = false;
};

}  // namespace pluvara
