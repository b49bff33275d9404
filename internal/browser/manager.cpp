#include "internal/browser/manager.hpp"

#include "internal/browser/text.hpp"
#include "internal/browser/title_lock.hpp"
#include "internal/platform/paths.hpp"
#include "internal/store/store.hpp"

namespace pluvara::browser {

namespace fs = std::filesystem;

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

  auto chosen = launchExecutable(mode, !extensionDirs.empty());
  if (!chosen) return std::unexpected(chosen.error());
  const std::string exe = *chosen;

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
