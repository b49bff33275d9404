/*
 * Builds the facade between the page and the program's parts. runStartup creates the data
 * directory, opens the store, builds the browser and plugin managers on it, then sets ready_ under
 * readyMu_ and wakes readyCv_. Every public operation here blocks in waitReady first, so bridge
 * calls that arrive early wait rather than reach null members. Avatar operations check input here
 * and hand storage to store_ and processes to browser_. API settings live in the store and are
 * pushed, under apiMu_, to the ApiHost given to attachApi, with the last failure kept in
 * apiError_.
 */
#include "app.hpp"

#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "internal/browser/manager.hpp"
#include "internal/platform/paths.hpp"
#include "internal/plugin/importer.hpp"
#include "internal/relay/check.hpp"
#include "internal/store/store.hpp"
#include "internal/util/uuid.hpp"
#include "internal/web/guard.hpp"

namespace pluvara {

namespace {

// Wall-clock Unix time in whole seconds, stored as an avatar's CreatedAt.
std::int64_t nowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// An extension directory counts when its manifest.json is an existing non-directory, links
// followed.
bool hasManifest(const std::string& dirPath) {
  // The error_code overload keeps a missing or unreadable directory from throwing; any error
  // counts as no manifest.
  std::error_code ec;
  auto st = std::filesystem::status(std::filesystem::path(dirPath) / "manifest.json", ec);
  return !ec && std::filesystem::exists(st) && !std::filesystem::is_directory(st);
}

}  // namespace

App::App(AppOptions options) : options_(std::move(options)) {}

App::~App() = default;

// The order is fixed: the store needs the data directory, and both managers take the store. ready_
// is set only after every member exists, so a failed step returns with ready_ still false and any
// caller in waitReady keeps waiting.
Status App::runStartup(bridge::Context* ctx) {
  // May be null, as when no window exists; the file-dialog operations check it before use.
  ctx_ = ctx;
  auto dir = platform::dataDirPath();
  if (!dir) return std::unexpected(dir.error());
  dataDir_ = *dir;
  if (auto ok = platform::makeDirs(dataDir_); !ok) return ok;

  auto opened = store::Store::Open(dataDir_);
  if (!opened) return std::unexpected(opened.error());
  store_ = std::move(*opened);

  // Stale references only cost a skipped entry at launch; a failure here must not stop the app.
  (void)store_->PruneOrphanPluginRefs();

  // An empty mirror list in the options means the browser module's defaults, never no mirrors at
  // all.
  auto mirrors = options_.mirrors.empty() ? browser::defaultMirrors() : options_.mirrors;
  auto browsers = browser::Manager::NewManager(dataDir_, *store_, std::move(mirrors));
  if (!browsers) return std::unexpected(browsers.error());
  browser_ = std::move(*browsers);

  auto plugins = plugin::NewManager(dataDir_, store_.get());
  if (!plugins) return std::unexpected(plugins.error());
  plugins_ = std::move(*plugins);

  (void)browser_->Recover();

  {
    // ready_ is written under the mutex and the wake comes after the lock is released. waitReady's
    // predicate then holds both for waiters woken here and for callers that arrive later and never
    // wait.
    std::lock_guard lock(readyMu_);
    ready_ = true;
  }
  readyCv_.notify_all();

  // An API that cannot serve (its port taken) must not stop the window; the dialog says why.
  if (apiHost_) {
    // readApiSettings requires apiMu_. The apply result is dropped because applyApi has already
    // stored any failure in apiError_, where the settings dialog reads it.
    std::lock_guard lock(apiMu_);
    if (auto s = readApiSettings(); s && s->enabled) (void)applyApi(true, s->port, s->key);
  }
  return {};
}

void App::startup(bridge::Context* ctx) {
  // _Exit skips static destructors and atexit handlers, so stderr is flushed by hand first or the
  // message could be lost.
  if (auto ok = runStartup(ctx); !ok) {
    std::fprintf(stderr, "Pluvara 启动失败: %s\n", ok.error().message.c_str());
    std::fflush(stderr);
    // The window thread is still running; end at once without running its destructors.
    std::_Exit(2);
  }
}

void App::shutdown() {
  // The watch over running browsers writes to the store; it ends first.
  if (browser_) browser_->stopWatching();
  // Close's result is dropped; shutdown has no way to report it.
  if (store_) (void)store_->Close();
}

void App::waitReady() {
  std::unique_lock lock(readyMu_);
  // The predicate guards against spurious wake-ups and returns at once once start-up has finished.
  readyCv_.wait(lock, [&] { return ready_; });
}

Result<std::vector<models::Avatar>> App::ListAvatars() {
  waitReady();
  return store_->ListAvatars();
}

Result<std::string> App::ListAvatarsJson() {
  waitReady();
  return store_->ListAvatarsJson();
}

std::uint64_t App::GetRevision() {
  waitReady();
  return store_->Revision();
}

// Whatever ID, profile, status and time the caller sent are overwritten. The profile directory
// comes from the new ID, so browser_ must already exist.
Status App::prepareNew(models::Avatar& a) {
  if (a.Name.empty()) return fail("名称不能为空");
  if (a.Emoji.empty()) a.Emoji = "🦊";
  // An empty proxy type is the user's "不使用代理" and stays so.
  a.ID = newUUID();
  a.UserDataDir = browser_->ProfileDir(a.ID);
  a.Status = "stopped";
  a.CreatedAt = nowSeconds();
  return {};
}

Result<models::Avatar> App::CreateAvatar(models::Avatar a) {
  waitReady();
  if (auto ok = prepareNew(a); !ok) return std::unexpected(ok.error());
  if (auto ok = store_->CreateAvatar(a); !ok) return std::unexpected(ok.error());
  return a;
}

// Starts from the stored record and copies over only the editable fields. ID, UserDataDir, Status
// and CreatedAt therefore stay as stored, whatever the page sent. Unlike creation, an empty emoji
// is kept as sent.
Status App::UpdateAvatar(models::Avatar sent) {
  waitReady();
  auto stored = store_->GetAvatar(sent.ID);
  if (!stored) return std::unexpected(stored.error());
  if (!*stored) return fail("镜户不存在");
  if (sent.Name.empty()) return fail("名称不能为空");
  models::Avatar a = std::move(**stored);
  a.Name = std::move(sent.Name);
  a.Emoji = std::move(sent.Emoji);
  a.ProxyType = std::move(sent.ProxyType);
  a.ProxyHost = std::move(sent.ProxyHost);
  a.ProxyPort = sent.ProxyPort;
  a.ProxyUser = std::move(sent.ProxyUser);
  a.ProxyPass = std::move(sent.ProxyPass);
  a.UA = std::move(sent.UA);
  a.Resolution = std::move(sent.Resolution);
  a.Timezone = std::move(sent.Timezone);
  a.Language = std::move(sent.Language);
  a.StartupURLs = std::move(sent.StartupURLs);
  a.PluginIDs = std::move(sent.PluginIDs);
  a.ShowTitle = sent.ShowTitle;
  a.Group = std::move(sent.Group);
  return store_->UpdateAvatar(a);
}

Status App::DeleteAvatar(const std::string& id) {
  waitReady();
  auto stored = store_->GetAvatar(id);
  if (!stored) return std::unexpected(stored.error());
  // Deleting an avatar that is already gone succeeds, so a repeated delete is harmless.
  if (!*stored) return {};
  if ((*stored)->Status == "running") {
    // If the stop fails, nothing is deleted and the record stays.
    if (auto ok = browser_->Stop(**stored); !ok) return ok;
  }
  if (auto ok = store_->DeleteAvatar(id); !ok) return ok;
  // A start that overlapped the deletion may hold a browser the status did not show yet; with
  // the avatar gone nothing else could stop it.
  (void)browser_->StopDeleted(**stored);
  return {};
}

Status App::StartAvatar(const std::string& id) {
  waitReady();
  auto stored = store_->GetAvatar(id);
  if (!stored) return std::unexpected(stored.error());
  if (!*stored) return fail("镜户不存在");
  // The check reads the stored status, not the process list.
  if ((*stored)->Status == "running") return fail("镜户已在运行");
  std::vector<std::string> dirs;
  // Plugins that cannot be read, no longer exist, or whose directory has lost its manifest are
  // skipped silently. For example, PluginIDs {a, b, c} with b deleted and c's folder removed
  // starts the browser with a's directory only.
  for (const auto& pluginID : (*stored)->PluginIDs) {
    auto p = store_->GetPlugin(pluginID);
    if (!p || !*p) continue;
    if (hasManifest((*p)->DirPath)) dirs.push_back((*p)->DirPath);
  }
  return browser_->Start(**stored, dirs);
}

Status App::StopAvatar(const std::string& id) {
  waitReady();
  auto stored = store_->GetAvatar(id);
  if (!stored) return std::unexpected(stored.error());
  if (!*stored) return fail("镜户不存在");
  return browser_->Stop(**stored);
}

Result<models::Avatar> App::GetAvatar(const std::string& id) {
  waitReady();
  auto stored = store_->GetAvatar(id);
  if (!stored) return std::unexpected(stored.error());
  if (!*stored) return fail("镜户不存在");
  return std::move(**stored);
}

std::optional<BrowserEndpoint> App::BrowserEndpointOf(const std::string& id) {
  waitReady();
  auto e = browser_->endpoint(id);
  if (!e) return std::nullopt;
  // Copies the manager's endpoint into the facade's own type, so callers need not include the
  // browser headers.
  return BrowserEndpoint{e->port, e->wsURL};
}

bool App::BrowserActive(const std::string& id) {
  waitReady();
  return browser_->active(id);
}

Result<std::string> App::ListAvatarsJsonWithoutPasswords() {
  waitReady();
  return store_->ListAvatarsJsonWithoutPasswords();
}

namespace {

constexpr const char* kApiEnabled = "api_enabled";
constexpr const char* kApiPort = "api_port";
constexpr const char* kApiKey = "api_key";

}  // namespace

// Only the stored text "1" means enabled. The port stays at the default unless the text parses to
// a number from 1 to 65535: "70000" and "abc" both give 47325. stoi accepts a numeric prefix, so
// "8080x" reads as 8080.
Result<ApiSettings> App::readApiSettings() {
  ApiSettings s;
  auto enabled = store_->GetSetting(kApiEnabled);
  if (!enabled) return std::unexpected(enabled.error());
  s.enabled = *enabled == "1";
  auto port = store_->GetSetting(kApiPort);
  if (!port) return std::unexpected(port.error());
  if (!port->empty()) {
    try {
      int value = std::stoi(*port);
      if (value > 0 && value < 65536) s.port = value;
    } catch (const std::exception&) {
      // A damaged value reads as the default port.
    }
  }
  // A key sealed under another secret (a data directory brought from another account) can never
  // be opened again, so no script can still hold a working copy: a new key takes its place. Where
  // no secret is at hand at all, sealing the new one fails and says why.
  if (auto key = store_->GetSealedSetting(kApiKey); key) s.key = std::move(*key);
  if (s.key.empty()) {
    s.key = web::newToken();
    if (auto ok = store_->SetSealedSetting(kApiKey, s.key); !ok) return std::unexpected(ok.error());
  }
  s.address = "http://127.0.0.1:" + std::to_string(s.port);
  // A disabled API never reports an error, even if one was recorded earlier.
  if (s.enabled) s.error = apiError_;
  return s;
}

Status App::applyApi(bool enabled, int port, const std::string& key) {
  // With no host attached there is nothing to serve, so this succeeds and apiError_ is left
  // unchanged.
  if (!apiHost_) return {};
  auto applied = apiHost_->apply(enabled, port, key);
  // A success clears the previous failure; a failure replaces it with the host's message.
  apiError_ = applied ? std::string() : applied.error().message;
  return applied;
}

Result<ApiSettings> App::GetApiSettings() {
  waitReady();
  std::lock_guard lock(apiMu_);
  return readApiSettings();
}

Result<ApiSettings> App::SetApiEnabled(bool enabled) {
  waitReady();
  std::lock_guard lock(apiMu_);
  auto s = readApiSettings();
  if (!s) return s;
  // The host is tried before anything is stored, so a refused change never reaches the store and
  // the enabled flag keeps its old value.
  if (auto ok = applyApi(enabled, s->port, s->key); !ok) {
    apiError_.clear();  // nothing changed: what served before still does
    return std::unexpected(ok.error());
  }
  if (auto ok = store_->SetSetting(kApiEnabled, enabled ? "1" : "0"); !ok) {
    return std::unexpected(ok.error());
  }
  return readApiSettings();
}

Result<ApiSettings> App::SetApiPort(std::int64_t port) {
  waitReady();
  // The range is checked before taking the lock and is stricter than what readApiSettings accepts.
  // For example, 80 is refused here, though a stored 80 would still be read as 80.
  if (port < 1024 || port > 65535) return fail("端口应在 1024 到 65535 之间");
  std::lock_guard lock(apiMu_);
  auto s = readApiSettings();
  if (!s) return s;
  // While disabled, the port is only stored; it takes effect at the next enable.
  if (s->enabled) {
    if (auto ok = applyApi(true, static_cast<int>(port), s->key); !ok) {
      apiError_.clear();
      return std::unexpected(ok.error());
    }
  }
  if (auto ok = store_->SetSetting(kApiPort, std::to_string(port)); !ok) {
    return std::unexpected(ok.error());
  }
  return readApiSettings();
}

Result<ApiSettings> App::NewApiKey() {
  waitReady();
  std::lock_guard lock(apiMu_);
  auto s = readApiSettings();
  if (!s) return s;
  std::string key = web::newToken();
  // The key is stored before it is applied. If the host refuses it, the failure shows up in
  // apiError_ of the settings returned, not as an error.
  if (auto ok = store_->SetSealedSetting(kApiKey, key); !ok) return std::unexpected(ok.error());
  if (s->enabled) (void)applyApi(true, s->port, key);
  return readApiSettings();
}

std::string App::DetectBrowser() {
  waitReady();
  return browser::DetectBrowserPath();
}

std::string App::GetBrowserPath() {
  waitReady();
  return browser::GetBrowserPath(*store_);
}

Status App::SetBrowserPath(const std::string& path) {
  waitReady();
  return browser::SetBrowserPath(*store_, path);
}

std::string App::GetBrowserMode() {
  waitReady();
  return browser::GetBrowserMode(*store_);
}

Status App::SetBrowserMode(const std::string& mode) {
  waitReady();
  return browser::SetBrowserMode(*store_, mode);
}

Result<std::string> App::PickBrowserPath() {
  waitReady();
  if (!ctx_) return fail("无法打开文件对话框");
  return ctx_->OpenFile("选择浏览器可执行文件", {});
}

std::string App::GetBundledBrowserPath() {
  waitReady();
  return browser_->GetBundledBrowserPath();
}

std::string App::GetBrowserVersion(const std::string& path) {
  waitReady();
  return browser::GetBrowserVersion(path, browser_->options().versionDeadline);
}

Result<std::string> App::DownloadBrowser() {
  waitReady();
  // The lambda captures a copy of the pointer, not this, so the progress callback does not read
  // the member.
  bridge::Context* ctx = ctx_;
  return browser_->DownloadBrowser([ctx](int value) {
    if (ctx) ctx->Emit("browser:download-progress", nlohmann::json::array({value}));
  });
}

Result<std::string> App::PickZip() {
  waitReady();
  if (!ctx_) return fail("无法打开文件对话框");
  return ctx_->OpenFile("选择扩展包", {{"Chrome 扩展包 (*.zip)", {"*.zip"}}});
}

Result<models::Plugin> App::ImportPlugin(const std::string& path) {
  waitReady();
  return plugins_->Import(path);
}

Result<models::Plugin> App::ImportPluginFromURL(const std::string& url) {
  waitReady();
  return plugins_->ImportFromURL(url);
}

Result<std::vector<models::Plugin>> App::ListPlugins() {
  waitReady();
  return plugins_->List();
}

Status App::DeletePlugin(const std::string& id) {
  waitReady();
  return plugins_->Delete(id);
}

Result<ProxyCheck> App::CheckProxy(const models::Avatar& a) {
  waitReady();
  // Checks the avatar as the editor sent it, not the stored record. An unreadable or empty
  // proxy_check_url setting falls back to the default address.
  auto up = relay::upstreamOf(a);
  if (!up) return std::unexpected(up.error());
  std::string url;
  if (auto stored = store_->GetSetting("proxy_check_url"); stored) url = *stored;
  if (url.empty()) url = relay::kDefaultCheckURL;
  auto found = relay::checkProxy(*up, url, options_.proxyCheckLimit);
  if (!found) return std::unexpected(found.error());
  return ProxyCheck{found->ip, found->latencyMs};
}

}  // namespace pluvara
