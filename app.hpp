#pragma once
// App: the facade the page calls. Start-up fills it; every operation waits for start-up first.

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
  // A number that changes whenever what the lists answer may have changed (every write to
  // data.db, browser statuses included) and never on a read: the page lists again only then.
  std::uint64_t GetRevision();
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
