#include "internal/browser/manager.hpp"

#include "internal/browser/text.hpp"
#include "internal/browser/title_lock.hpp"
#include "internal/platform/paths.hpp"
#include "internal/store/store.hpp"

namespace pluvara::browser {

namespace fs = std::filesystem;

std::string proxyArg(const models::Avatar& a) {
  // An empty type is "不使用代理", also where an older record kept its host and port.
  if (a.ProxyType.empty() || a.ProxyHost.empty() || a.ProxyPort == 0) return "";
  std::string scheme = a.ProxyType == "http" || a.ProxyType == "socks5" ? a.ProxyType : "http";
  return "--proxy-server=" + scheme + "://" + a.ProxyHost + ":" + std::to_string(a.ProxyPort);
}

std::vector<std::string> launchArgs(const models::Avatar& a, const std::string& profileDir,
                                    int port, const std::vector<std::string>& extensionDirs) {
  std::vector<std::string> args = {
      "--user-data-dir=" + profileDir,
      "--remote-debugging-port=" + std::to_string(port),
      "--no-first-run",
      "--no-default-browser-check",
  };
  if (!a.UA.empty()) args.push_back("--user-agent=" + a.UA);
  if (!a.Resolution.empty()) args.push_back("--window-size=" + a.Resolution);
  if (!a.Language.empty()) args.push_back("--lang=" + a.Language);
  if (auto proxy = proxyArg(a); !proxy.empty()) {
    args.push_back(proxy);
    args.push_back("--proxy-bypass-list=<-loopback>");
  }
  if (!extensionDirs.empty()) {
    std::string joined;
    for (const auto& dir : extensionDirs) {
      if (!joined.empty()) joined += ",";
      joined += dir;
    }
    args.push_back("--load-extension=" + joined);
  }
  // Start-up addresses are user text: behind the terminator none of them can act as a switch.
  if (!a.StartupURLs.empty()) args.push_back("--");
  for (const auto& url : a.StartupURLs) args.push_back(url);
  return args;
}

Manager::Manager(const fs::path& dataDir, store::Store& store, std::vector<std::string> mirrors,
                 ManagerOptions options)
    : store_(store),
      dataDir_(dataDir),
      profiles_(dataDir / "profiles"),
      browserRoot_(dataDir / "browser"),
      mirrors_(std::move(mirrors)),
      options_(options) {}

Manager::~Manager() = default;

Result<std::unique_ptr<Manager>> Manager::NewManager(const fs::path& dataDir, store::Store& store,
                                                     std::vector<std::string> mirrors,
                                                     ManagerOptions options) {
  for (const char* sub : {"profiles", "browser"}) {
    if (auto made = platform::makeDirs(dataDir / sub); !made) return std::unexpected(made.error());
  }
  return std::unique_ptr<Manager>(new Manager(dataDir, store, std::move(mirrors), options));
}

std::string Manager::ProfileDir(std::string_view avatarID) const {
  return (profiles_ / std::string(avatarID)).string();
}

bool Manager::hasEntry(std::string_view avatarID) const {
  std::lock_guard lock(mu_);
  return procs_.find(avatarID) != procs_.end();
}

Status Manager::Start(const models::Avatar& a, const std::vector<std::string>& extensionDirs) {
  {
    std::lock_guard lock(mu_);
    if (procs_.find(a.ID) != procs_.end()) return fail("镜户 " + a.Name + " 已在运行");
  }

  std::string mode;
  if (auto stored = store_.GetSetting("browser_mode"); stored) mode = *stored;
  if (mode.empty()) mode = "auto";

  std::string exe;
  if (!extensionDirs.empty()) {
    // Extensions load only into the built-in browser, whatever path the user chose.
    if (mode == "system")
      return fail("内核模式为「系统 Chrome」，不支持加载插件。请切换到「自动」或「内置 Chromium」");
    exe = bundledPath();
    if (exe.empty())
      return fail("镜户配置了插件，需要内置 Chromium 内核。请先在状态栏点击「下载内核」");
  } else {
    auto resolved = ResolveBrowserPath(mode);
    if (!resolved) return std::unexpected(resolved.error());
    exe = resolved->path;
  }

  int port = freePort(options_.probe);
  if (port == 0) return fail("无法分配调试端口");

  const std::string profile = ProfileDir(a.ID);
  if (auto made = platform::makeDirs(profile); !made) return std::unexpected(made.error());

  platform::ProcessSpec spec;
  spec.exe = exe;
  spec.args = launchArgs(a, profile, port, extensionDirs);
  spec.env = platform::currentEnvironment();
  if (!a.Timezone.empty()) {
    std::erase_if(spec.env, [](const std::string& e) { return e.starts_with("TZ="); });
    spec.env.push_back("TZ=" + a.Timezone);
  }
  spec.output = fs::path(profile) / "browser.log";

  auto started = platform::Process::start(spec);
  if (!started) return std::unexpected(started.error());
  auto entry = std::make_shared<proc>();
  entry->cmd = *started;
  entry->done = &entry->cmd->done();
  bool overlapped = false;
  {
    std::lock_guard lock(mu_);
    overlapped = !procs_.try_emplace(a.ID, entry).second;
  }
  if (overlapped) {
    // Another start of this avatar got in first. Replacing its entry would hide its browser
    // from every later stop, so this one gives way.
    entry->cmd->kill();
    entry->done->wait();
    return fail("镜户 " + a.Name + " 已在运行");
  }

  if (auto ready = waitForCDP(port, options_.startWait, options_.probe); !ready) {
    entry->cmd->kill();
    entry->done->wait();
    {
      std::lock_guard lock(mu_);
      auto it = procs_.find(a.ID);
      if (it != procs_.end() && it->second == entry) procs_.erase(it);
    }
    return wrap("浏览器启动超时", ready.error());
  }

  if (a.ShowTitle) {
    std::string name = trimSpace(a.Name);
    std::string title = a.Emoji.empty() ? name : a.Emoji + " " + name;
    TitleLockOptions lockOptions{options_.probe, options_.devtoolsAnswer, options_.newPagePause};
    auto conn = lockWindowTitle(port, title, lockOptions);
    std::lock_guard lock(mu_);
    entry->browser = std::move(conn);
  }

  Status stored = store_.SetAvatarStatus(a.ID, "running", port);
  // Deleted while its browser started: nothing else could stop that browser any more. Either
  // the deletion marked the entry, or it came before this look at the store.
  bool deleted = false;
  if (auto still = store_.GetAvatar(a.ID); still && !*still) deleted = true;
  {
    std::lock_guard lock(mu_);
    entry->starting = false;
    deleted = deleted || entry->deleted;
    if (deleted) {
      auto it = procs_.find(a.ID);
      if (it != procs_.end() && it->second == entry) procs_.erase(it);
    }
  }
  if (deleted) {
    entry->cmd->kill();
    entry->done->wait();
    return fail("镜户不存在");
  }
  return stored;
}

Status Manager::StopDeleted(const models::Avatar& a) {
  {
    std::lock_guard lock(mu_);
    auto it = procs_.find(a.ID);
    if (it == procs_.end()) return {};
    if (it->second->starting) {
      it->second->deleted = true;
      return {};
    }
  }
  return Stop(a);
}

Status Manager::Stop(const models::Avatar& a) {
  std::shared_ptr<proc> entry;
  std::shared_ptr<platform::cdp::Connection> conn;
  {
    std::lock_guard lock(mu_);
    if (auto it = procs_.find(a.ID); it != procs_.end()) {
      entry = it->second;
      conn = entry->browser;
    }
  }
  const int port = static_cast<int>(a.DebugPort);
  if (entry) {
    if (conn)
      (void)conn->call("Browser.close");
    else
      closeGracefully(port);
    if (!entry->done->waitFor(options_.stopWait)) {
      entry->cmd->kill();
      entry->done->wait();
    }
    std::lock_guard lock(mu_);
    auto it = procs_.find(a.ID);
    if (it != procs_.end() && it->second == entry) procs_.erase(it);
  } else {
    // An adopted browser: no handle to force, only its endpoint to ask and watch.
    closeGracefully(port);
    waitPortClosed(port, options_.adoptedStopWait, options_.probe);
  }
  return store_.SetAvatarStatus(a.ID, "stopped", 0);
}

void Manager::closeGracefully(int port) {
  if (port <= 0) return;
  std::string url = browserWSURL(port, options_.probe);
  if (url.empty()) return;
  auto conn = platform::cdp::Connection::open(url, options_.devtoolsAnswer);
  if (!conn) return;
  if (!(*conn)->call("Target.setDiscoverTargets", {{"discover", true}})) return;
  (void)(*conn)->call("Browser.close");
}

Recovered Manager::Recover() {
  Recovered out;
  auto running = store_.ListRunning();
  if (!running) {
    out.status = std::unexpected(running.error());
    return out;
  }
  for (const auto& a : *running) {
    const int port = static_cast<int>(a.DebugPort);
    if (a.DebugPort > 0 && isCDPAlive(port, options_.probe)) {
      out.alive.push_back(a.ID);
      continue;
    }
    if (auto st = store_.SetAvatarStatus(a.ID, "stopped", 0); !st) {
      out.status = st;
      return out;
    }
  }
  return out;
}

}  // namespace pluvara::browser
