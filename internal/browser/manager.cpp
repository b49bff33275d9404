#include "internal/browser/manager.hpp"

#include <fstream>
#include <iterator>
#include <string_view>

#include "internal/browser/launch_log.hpp"
#include "internal/browser/relay_launch.hpp"
#include "internal/browser/text.hpp"
#include "internal/browser/title_lock.hpp"
#include "internal/platform/paths.hpp"
#include "internal/store/store.hpp"

namespace pluvara::browser {

namespace fs = std::filesystem;

namespace {

// How often a starting browser's log is looked at for the line that says it listens.
constexpr std::chrono::milliseconds kAnnounceLook{10};

// Chromium's line on stderr once its DevTools server listens.
constexpr std::string_view kListening = "DevTools listening on ";

// Whether what the log gained since its first `seen` bytes holds the listening line; `seen`
// follows. Only the new part is read (with room for a line cut in two), so a browser that logs
// a lot while starting costs no more.
bool announced(const fs::path& log, std::uintmax_t& seen) {
  std::error_code ec;
  const auto size = fs::file_size(log, ec);
  if (ec || size <= seen) return false;
  const std::uintmax_t from = seen > kListening.size() ? seen - kListening.size() : 0;
  seen = size;
  std::ifstream in(log, std::ios::binary);
  in.seekg(static_cast<std::streamoff>(from));
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return text.find(kListening) != std::string::npos;
}

}  // namespace

Manager::Manager(const fs::path& dataDir, store::Store& store, std::vector<std::string> mirrors,
                 ManagerOptions options)
    : store_(store),
      dataDir_(dataDir),
      profiles_(dataDir / "profiles"),
      browserRoot_(dataDir / "browser"),
      mirrors_(std::move(mirrors)),
      options_(options) {
  watcher_ = std::thread([this] { watchLoop(); });
}

Manager::~Manager() {
  stopWatching();
}

void Manager::stopWatching() {
  {
    std::lock_guard lock(mu_);
    quit_ = true;
  }
  watchCv_.notify_all();
  if (watcher_.joinable()) watcher_.join();
}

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

std::optional<Manager::Endpoint> Manager::endpoint(std::string_view avatarID) const {
  std::lock_guard lock(mu_);
  if (auto it = procs_.find(avatarID); it != procs_.end()) {
    const proc& e = *it->second;
    if (e.starting || e.ending || e.wsURL.empty()) return std::nullopt;
    return Endpoint{e.port, e.wsURL};
  }
  if (auto at = adopted_.find(avatarID); at != adopted_.end()) {
    const adopted& ad = *at->second;
    if (ad.ending || ad.wsURL.empty()) return std::nullopt;
    return Endpoint{ad.port, ad.wsURL};
  }
  return std::nullopt;
}

bool Manager::portHeld(int port) const {
  for (const auto& [id, e] : procs_)
    if (e->port == port) return true;
  for (const auto& [id, ad] : adopted_)
    if (ad->port == port) return true;
  return false;
}

bool Manager::active(std::string_view avatarID) const {
  std::lock_guard lock(mu_);
  return procs_.find(avatarID) != procs_.end() || adopted_.find(avatarID) != adopted_.end();
}

Status Manager::Start(const models::Avatar& a, const std::vector<std::string>& extensionDirs) {
  // The avatar is reserved in the table before anything else happens, so that a second start
  // is refused and a Stop or a deletion that comes while the browser is being chosen or spawned
  // finds this start and leaves the ending to it. A browser whose end is being recorded is no
  // reason to refuse: its record goes in a moment.
  auto entry = std::make_shared<proc>();
  for (;;) {
    std::shared_ptr<proc> ending;
    std::shared_ptr<adopted> endingAdopted;
    {
      std::lock_guard lock(mu_);
      if (auto it = procs_.find(a.ID); it != procs_.end()) {
        if (!it->second->ending) return fail("镜户 " + a.Name + " 已在运行");
        ending = it->second;
      } else if (auto at = adopted_.find(a.ID); at != adopted_.end()) {
        if (!at->second->ending) return fail("镜户 " + a.Name + " 已在运行");
        endingAdopted = at->second;
      } else {
        procs_.emplace(a.ID, entry);
        break;
      }
    }
    if (ending)
      ending->gone.wait();
    else
      endingAdopted->gone.wait();
  }

  // A start that does not end with a running browser closes it and leaves the table. A Stop
  // that came meanwhile waits for it: the start then records "stopped" itself, before the
  // entry goes, so that no newer start of the avatar can be overwritten.
  auto giveUp = [&](Error why) -> Status {
    if (entry->cmd) closeEntry(*entry);
    bool stopRequested = false;
    {
      std::lock_guard lock(mu_);
      entry->starting = false;
      stopRequested = entry->stopping;
      entry->ending = true;
    }
    if (stopRequested) {
      (void)recordEnd(a.ID, entry);
    } else {
      {
        std::lock_guard lock(mu_);
        auto it = procs_.find(a.ID);
        if (it != procs_.end() && it->second == entry) procs_.erase(it);
      }
      entry->gone.raise();
    }
    return std::unexpected(std::move(why));
  };

  std::string mode;
  if (auto stored = store_.GetSetting("browser_mode"); stored) mode = *stored;
  if (mode.empty()) mode = "auto";

  auto chosen = launchExecutable(mode, !extensionDirs.empty());
  if (!chosen) return giveUp(chosen.error());
  const std::string exe = *chosen;

  // Two starts at once may draw the same free port; the table settles which one keeps it.
  int port = 0;
  const auto held = [this](int p) {
    std::lock_guard lock(mu_);
    return portHeld(p);
  };
  for (int round = 0; round < 3 && port == 0; ++round) {
    const int drawn = freePort(options_.probe, held);
    if (drawn == 0) break;
    std::lock_guard lock(mu_);
    if (!portHeld(drawn)) port = entry->port = drawn;
  }
  if (port == 0) return giveUp(Error{"无法分配调试端口"});

  if (!proxyArg(a).empty()) {
    if (auto proxy = relay::upstreamOf(a); !proxy) return giveUp(proxy.error());
  }

  const std::string profile = ProfileDir(a.ID);
  if (auto made = platform::makeDirs(profile); !made) return giveUp(made.error());

  // A proxy that wants a user name gets a relay that logs in to it; the browser never sees the
  // credentials. Until it is bound to the browser, the relay ends with this handle.
  std::optional<RelayLaunch> relayLaunch;
  if (relay::needsRelay(a)) {
    // Logging in with an empty password would only end in the proxy's refusal, shown by the
    // browser as a login prompt; the user can fix this one in the editor.
    if (a.ProxyPassUnreadable) return giveUp(Error{"已保存的代理密码无法解密，请在编辑中重新输入"});
    auto program = options_.relayExe.empty() ? defaultRelayPath() : options_.relayExe;
    auto launched = RelayLaunch::start(program, *relay::upstreamOf(a), options_.relayReady);
    if (!launched) return giveUp(launched.error());
    relayLaunch.emplace(std::move(*launched));
  }

  platform::ProcessSpec spec;
  spec.exe = exe;
  spec.args = launchArgs(a, profile, port, extensionDirs, relayLaunch ? relayLaunch->port() : 0);
  spec.env = platform::currentEnvironment();
  if (!a.Timezone.empty()) {
    std::erase_if(spec.env, [](const std::string& e) { return e.starts_with("TZ="); });
    spec.env.push_back("TZ=" + a.Timezone);
  }
  spec.output = fs::path(profile) / "browser.log";

  // Called off while the browser was being chosen: nothing to start.
  bool cancelled = false;
  {
    std::lock_guard lock(mu_);
    cancelled = entry->stopping || entry->deleted;
  }
  if (cancelled) return giveUp(Error{cancelText(*entry)});

  auto started = platform::Process::start(spec);
  if (!started) return giveUp(started.error());
  // Other threads look at the process only once the entry is no longer starting.
  entry->cmd = *started;
  entry->done = &entry->cmd->done();
  watchCv_.notify_all();
  if (relayLaunch) {
    if (auto bound = relayLaunch->bind(entry->cmd->pid()); !bound) return giveUp(bound.error());
  }

  // The address names this very browser: a stop can reach it through the address alone, and
  // another browser that takes the port later refuses it.
  std::string wsURL;
  switch (awaitLaunch(*entry, port, *spec.output, wsURL)) {
    case Launch::ready:
      break;
    case Launch::exited: {
      std::string words = lastWordsOfFile(*spec.output);
      if (words.empty()) {
        auto code = entry->cmd->exitCode();
        words = code && *code >= 0 ? "浏览器进程已退出，退出码 " + std::to_string(*code)
                                   : "浏览器进程被信号终止";
      }
      return giveUp(Error{"浏览器启动失败: " + words});
    }
    case Launch::cancelled:
      return giveUp(Error{cancelText(*entry)});
    case Launch::timedOut:
      return giveUp(Error{"浏览器启动超时: CDP 端口 " + std::to_string(port) + " 未就绪"});
  }

  std::shared_ptr<platform::cdp::Connection> conn;
  if (a.ShowTitle) conn = lockTitle(port, a);
  {
    std::lock_guard lock(mu_);
    entry->browser = std::move(conn);
    entry->wsURL = std::move(wsURL);
  }

  Status stored = store_.SetAvatarStatus(a.ID, "running", port);
  // Deleted while its browser started: nothing else could stop that browser any more. Either
  // the deletion marked the entry, or it came before this look at the store.
  bool deleted = false;
  if (auto still = store_.GetAvatar(a.ID); still && !*still) deleted = true;
  {
    std::lock_guard lock(mu_);
    if (deleted) entry->deleted = true;
    if (!entry->deleted && !entry->stopping) {
      entry->starting = false;
      return stored;
    }
  }
  return giveUp(Error{cancelText(*entry)});
}

std::string Manager::cancelText(const proc& entry) const {
  std::lock_guard lock(mu_);
  return entry.deleted ? "镜户不存在" : "启动已取消";
}

Manager::Launch Manager::awaitLaunch(const proc& entry, int port, const fs::path& log,
                                     std::string& wsURL) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + options_.startWait;
  bool listening = false;
  std::uintmax_t seen = 0;
  for (;;) {
    {
      std::lock_guard lock(mu_);
      if (entry.stopping || entry.deleted) return Launch::cancelled;
    }
    if (entry.done->raised()) return Launch::exited;
    if (Clock::now() >= deadline) return Launch::timedOut;
    // The answer that says the browser is up also says where it is.
    if (auto answer = versionAnswer(port, options_.probe)) {
      wsURL = std::move(*answer);
      return Launch::ready;
    }
    // The pause between two requests ends early when the browser dies, and once when Chromium
    // writes that its DevTools server listens: the start then ends when the browser is ready
    // instead of up to a whole pause later.
    const auto next = Clock::now() + options_.probe.interval;
    for (auto now = Clock::now(); now < next; now = Clock::now()) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(next - now);
      if (left.count() <= 0) break;
      if (entry.done->waitFor(listening ? left : std::min(left, kAnnounceLook)))
        return Launch::exited;
      if (!listening && announced(log, seen)) {
        listening = true;
        break;
      }
    }
  }
}

void Manager::closeEntry(proc& entry) {
  if (entry.done->raised()) return;  // it ended: there is nothing left to ask
  std::shared_ptr<platform::cdp::Connection> conn;
  std::string url;
  {
    std::lock_guard lock(mu_);
    conn = entry.browser;
    url = entry.wsURL;
  }
  bool asked = false;
  if (conn && !conn->closed()) {
    (void)conn->call("Browser.close");
    asked = true;
  } else if (!url.empty()) {
    asked = closeAt(url);
  }
  // A browser that was not asked (it never answered, or its endpoint is gone) is not waited for.
  if (!asked || !entry.done->waitFor(options_.stopWait)) {
    entry.cmd->kill();
    entry.done->wait();
  }
}

Status Manager::recordEnd(const std::string& avatarID, const std::shared_ptr<proc>& entry) {
  std::shared_ptr<platform::cdp::Connection> conn;
  {
    std::lock_guard lock(mu_);
    conn = entry->browser;
  }
  if (conn) conn->close();
  Status st = store_.SetAvatarStatus(avatarID, "stopped", 0);
  {
    std::lock_guard lock(mu_);
    auto it = procs_.find(avatarID);
    if (it != procs_.end() && it->second == entry) procs_.erase(it);
  }
  entry->gone.raise();
  return st;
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
  std::shared_ptr<adopted> ad;
  bool mine = false;
  {
    std::lock_guard lock(mu_);
    if (auto it = procs_.find(a.ID); it != procs_.end()) {
      entry = it->second;
      if (entry->starting) {
        entry->stopping = true;  // the start closes its browser and records the end
      } else if (!entry->ending) {
        entry->ending = true;
        mine = true;
      }
    } else if (auto at = adopted_.find(a.ID); at != adopted_.end()) {
      ad = at->second;
      if (!ad->ending) {
        ad->ending = true;
        mine = true;
      }
    }
  }
  if (entry) {
    if (!mine) {
      // The start, the exit watch or another stop records this end.
      entry->gone.wait();
      return {};
    }
    closeEntry(*entry);
    return recordEnd(a.ID, entry);
  }
  if (ad) {
    if (!mine) {
      ad->gone.wait();
      return {};
    }
    return stopAdopted(a.ID, ad);
  }
  // No browser of this avatar is known to run: one that ended was seen ending, and whatever
  // listens on the stored port now is some other program.
  return store_.SetAvatarStatus(a.ID, "stopped", 0);
}

Status Manager::stopAdopted(const std::string& avatarID, const std::shared_ptr<adopted>& ad) {
  std::shared_ptr<platform::cdp::Connection> conn;
  {
    std::lock_guard lock(mu_);
    conn = ad->conn;
  }
  // Only the connection reaches this very browser; without one nothing is sent.
  if (conn && !conn->closed()) {
    (void)conn->call("Browser.close");
    const auto deadline = std::chrono::steady_clock::now() + options_.adoptedStopWait;
    while (!conn->closed() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(options_.probe.interval);
    // The endpoint may outlive the connection for a moment while the browser shuts down.
    if (conn->closed()) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() > 0 && browserWSURL(ad->port, options_.probe) == ad->wsURL)
        waitPortClosed(ad->port, left, options_.probe);
    }
  }
  return recordAdoptedEnd(avatarID, ad);
}

Status Manager::recordAdoptedEnd(const std::string& avatarID, const std::shared_ptr<adopted>& ad) {
  std::shared_ptr<platform::cdp::Connection> conn;
  {
    std::lock_guard lock(mu_);
    conn = std::move(ad->conn);
  }
  if (conn) conn->close();
  Status st = store_.SetAvatarStatus(avatarID, "stopped", 0);
  {
    std::lock_guard lock(mu_);
    auto it = adopted_.find(avatarID);
    if (it != adopted_.end() && it->second == ad) adopted_.erase(it);
  }
  ad->gone.raise();
  return st;
}

bool Manager::closeAt(const std::string& wsURL) {
  auto conn = platform::cdp::Connection::open(wsURL, options_.devtoolsAnswer);
  if (!conn) return false;
  if (!(*conn)->call("Target.setDiscoverTargets", {{"discover", true}})) return false;
  (void)(*conn)->call("Browser.close");
  return true;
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
      adopt(a.ID, port);
      continue;
    }
    if (auto st = store_.SetAvatarStatus(a.ID, "stopped", 0); !st) {
      out.status = st;
      return out;
    }
  }
  return out;
}

std::shared_ptr<platform::cdp::Connection> Manager::lockTitle(int port, const models::Avatar& a) {
  std::string name = trimSpace(a.Name);
  std::string title = a.Emoji.empty() ? name : a.Emoji + " " + name;
  TitleLockOptions lockOptions{options_.probe, options_.devtoolsAnswer, options_.newPagePause};
  return lockWindowTitle(port, title, lockOptions);
}

void Manager::adopt(const std::string& avatarID, int port) {
  auto ad = std::make_shared<adopted>();
  ad->port = port;
  ad->wsURL = browserWSURL(port, options_.probe);
  // The browser dropped the title lock with the connection of the run that started it, so
  // pages it opens from now on would show their own titles again: lock it anew. The lock's
  // connection also serves as the watch's.
  if (auto stored = store_.GetAvatar(avatarID);
      !ad->wsURL.empty() && stored && *stored && (*stored)->ShowTitle) {
    ad->conn = lockTitle(port, **stored);
  }
  // Held open without any subscription, it carries no events; it ends when the browser does.
  if (!ad->wsURL.empty() && !ad->conn) {
    if (auto conn = platform::cdp::Connection::open(ad->wsURL, options_.devtoolsAnswer))
      ad->conn = *conn;
  }
  {
    std::lock_guard lock(mu_);
    if (procs_.contains(avatarID)) return;
    adopted_.insert_or_assign(avatarID, ad);
  }
  watchCv_.notify_all();
}

bool Manager::adoptedEnded(adopted& ad) {
  std::shared_ptr<platform::cdp::Connection> conn;
  {
    std::lock_guard lock(mu_);
    conn = ad.conn;
  }
  if (conn && !conn->closed()) return false;
  const auto now = std::chrono::steady_clock::now();
  // A connection that just ended is looked into at once; without one, the endpoint is asked now
  // and then.
  if (!conn && now < ad.nextProbe) return false;
  ad.nextProbe = now + options_.adoptedProbe;
  if (ad.wsURL.empty()) return !isCDPAlive(ad.port, options_.probe);
  if (browserWSURL(ad.port, options_.probe) != ad.wsURL) return true;
  // Still the same browser: only the connection was lost.
  std::shared_ptr<platform::cdp::Connection> again;
  if (auto opened = platform::cdp::Connection::open(ad.wsURL, options_.devtoolsAnswer))
    again = *opened;
  std::lock_guard lock(mu_);
  ad.conn = std::move(again);
  return false;
}

void Manager::watchLoop() {
  std::unique_lock lock(mu_);
  while (!quit_) {
    // Entries still starting belong to their start, which sees the exit itself.
    std::vector<std::pair<std::string, std::shared_ptr<proc>>> ended;
    for (auto& [id, e] : procs_) {
      if (!e->starting && !e->ending && e->done->raised()) {
        e->ending = true;
        ended.emplace_back(id, e);
      }
    }
    std::vector<std::pair<std::string, std::shared_ptr<adopted>>> watched;
    for (auto& [id, ad] : adopted_)
      if (!ad->ending) watched.emplace_back(id, ad);
    lock.unlock();

    for (const auto& [id, e] : ended) (void)recordEnd(id, e);
    for (const auto& [id, ad] : watched) {
      if (!adoptedEnded(*ad)) continue;
      bool mine = false;
      {
        std::lock_guard claim(mu_);
        if (!ad->ending) ad->ending = mine = true;
      }
      if (mine) (void)recordAdoptedEnd(id, ad);
    }

    lock.lock();
    if (quit_) break;
    if (procs_.empty() && adopted_.empty())
      watchCv_.wait(lock, [&] { return quit_ || !procs_.empty() || !adopted_.empty(); });
    else
      watchCv_.wait_for(lock, options_.exitPoll, [&] { return quit_; });
  }
}

}  // namespace pluvara::browser
