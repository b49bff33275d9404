// The bridge's decoding is fuzzed without the App behind it: every operation the table could
// run ends the fuzzer here, so a call that gets past decoding into an operation is a finding,
// and nothing ever touches the store, the browsers or the network.

#include <cstdio>
#include <cstdlib>

#include "app.hpp"

namespace pluvara {

namespace {

// Declared [[noreturn]] so every stub below may end without a return statement even though each
// has a non-void return type; abort() ends the process, which the fuzzer reports as a crash, with
// the operation's name left on stderr under the same "fuzz_bridge:" prefix the decoder checks use.
[[noreturn]] void ran(const char* op) {
  std::fprintf(stderr, "fuzz_bridge: decoding ran the operation %s\n", op);
  std::abort();
}

}  // namespace

// Each stub passes its own name to ran, so a finding says which operation decoding reached;
// parameters stay unnamed because nothing reads them, and each signature must match App's
// declaration in app.hpp for the bridge to link against it.
Result<std::vector<models::Avatar>> App::ListAvatars() {
  ran("ListAvatars");
}
Result<std::string> App::ListAvatarsJson() {
  ran("ListAvatarsJson");
}
Result<models::Avatar> App::CreateAvatar(models::Avatar) {
  ran("CreateAvatar");
}
Status App::UpdateAvatar(models::Avatar) {
  ran("UpdateAvatar");
}
Status App::DeleteAvatar(const std::string&) {
  ran("DeleteAvatar");
}
Status App::StartAvatar(const std::string&) {
  ran("StartAvatar");
}
Status App::StopAvatar(const std::string&) {
  ran("StopAvatar");
}
std::string App::DetectBrowser() {
  ran("DetectBrowser");
}
std::string App::GetBrowserPath() {
  ran("GetBrowserPath");
}
Status App::SetBrowserPath(const std::string&) {
  ran("SetBrowserPath");
}
std::string App::GetBrowserMode() {
  ran("GetBrowserMode");
}
Status App::SetBrowserMode(const std::string&) {
  ran("SetBrowserMode");
}
Result<std::string> App::PickBrowserPath() {
  ran("PickBrowserPath");
}
std::string App::GetBundledBrowserPath() {
  ran("GetBundledBrowserPath");
}
std::string App::GetBrowserVersion(const std::string&) {
  ran("GetBrowserVersion");
}
// Aborting first is what keeps a decoded download call from ever opening a connection.
Result<std::string> App::DownloadBrowser() {
  ran("DownloadBrowser");
}
Result<std::vector<models::Avatar>> App::CreateAvatars(std::vector<models::Avatar>) {
  ran("CreateAvatars");
}
Status App::SetAvatarsGroup(const std::vector<std::string>&, const std::string&) {
  ran("SetAvatarsGroup");
}
std::int64_t App::GetBulkStartParallel() {
  ran("GetBulkStartParallel");
}
Result<std::string> App::ExportAvatars(const std::vector<std::string>&, bool) {
  ran("ExportAvatars");
}
Result<App::ImportReport> App::ImportAvatars() {
  ran("ImportAvatars");
}
Result<std::string> App::PickZip() {
  ran("PickZip");
}
Result<models::Plugin> App::ImportPlugin(const std::string&) {
  ran("ImportPlugin");
}
Result<models::Plugin> App::ImportPluginFromURL(const std::string&) {
  ran("ImportPluginFromURL");
}
Result<std::vector<models::Plugin>> App::ListPlugins() {
  ran("ListPlugins");
}
Status App::DeletePlugin(const std::string&) {
  ran("DeletePlugin");
}
Result<ProxyCheck> App::CheckProxy(const models::Avatar&) {
  ran("CheckProxy");
}
// Plain getters abort too, so even a read-only call that gets past decoding counts as a finding.
std::uint64_t App::GetRevision() {
  ran("GetRevision");
}
Result<ApiSettings> App::GetApiSettings() {
  ran("GetApiSettings");
}
Result<ApiSettings> App::SetApiEnabled(bool) {
  ran("SetApiEnabled");
}
Result<ApiSettings> App::SetApiPort(std::int64_t) {
  ran("SetApiPort");
}
// The last entry: an operation the table can run that has no stub here would leave App unlinked or
// run real code, so the stubs must follow the table.
Result<ApiSettings> App::NewApiKey() {
  ran("NewApiKey");
}

}  // namespace pluvara
