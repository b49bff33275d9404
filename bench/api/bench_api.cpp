// The automation API through real loopback HTTP, each figure beside a baseline from the same run:
//   GET /api/v1/avatars for 10,000 avatars                 vs `sqlite3 -json` of the same rows
//   POST .../start until its webSocketDebuggerUrl is known  vs the same Chromium started directly
//                                                            until /json/version names it
//
// The browser is Debian's Chromium behind a wrapper that makes it headless and sandbox-free
// (benchmarks run as root without a display).

#include <curl/curl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "app.hpp"
#include "bench/support/scratch_home.hpp"
#include "bench/support/sqlite_json.hpp"
#include "internal/api/server.hpp"
#include "internal/browser/launch_args.hpp"
#include "internal/browser/probe.hpp"
#include "internal/platform/http.hpp"
#include "internal/platform/process.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace pluvara;

double msSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "bench_api: %s\n", what.c_str());
  std::exit(1);
}

void line(const char* figure, double ours, double base, const char* target,
          const std::string& note = {}) {
  std::printf("%-34s %12.2f %12.2f %8.2f %8s", figure, ours, base, ours / base, target);
  std::printf("%s%s\n", note.empty() ? "" : "   ", note.c_str());
  std::fflush(stdout);
}

// One kept-alive connection, as a script's HTTP client holds it.
class Client {
 public:
  Client(int port, const std::string& key)
      : base_("http://127.0.0.1:" + std::to_string(port) + "/api/v1") {
    curl_ = curl_easy_init();
    headers_ = curl_slist_append(nullptr, ("Authorization: Bearer " + key).c_str());
    curl_easy_setopt(curl_, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(curl_, CURLOPT_HTTPHEADER, headers_);
    curl_easy_setopt(
        curl_, CURLOPT_WRITEFUNCTION, +[](char* d, size_t s, size_t n, void* u) {
          static_cast<std::string*>(u)->append(d, s * n);
          return s * n;
        });
    curl_easy_setopt(curl_, CURLOPT_WRITEDATA, &body_);
    body_.reserve(8 << 20);  // a client that knows the list is large; kept across calls
  }
  ~Client() {
    curl_slist_free_all(headers_);
    curl_easy_cleanup(curl_);
  }

  const std::string& call(const char* method, const std::string& path) {
    body_.clear();
    curl_easy_setopt(curl_, CURLOPT_URL, (base_ + path).c_str());
    curl_easy_setopt(curl_, CURLOPT_CUSTOMREQUEST, method);
    if (curl_easy_perform(curl_) != CURLE_OK) die(std::string(method) + " " + path + " failed");
    long status = 0;
    curl_easy_getinfo(curl_, CURLINFO_RESPONSE_CODE, &status);
    if (status != 200) die(std::string(method) + " " + path + ": " + body_);
    return body_;
  }

 private:
  std::string base_;
  CURL* curl_;
  curl_slist* headers_;
  std::string body_;
};

double runSqliteJson(const fs::path& db) {
  auto ms = bench::sqliteJsonMs(db);
  if (!ms) die("sqlite3 -json failed");
  return *ms;
}

void listAvatars(App& app, Client& client) {
  models::Avatar a;
  a.Name = "店铺账号 <seed> & co";
  a.ProxyType = "socks5";
  a.ProxyHost = "10.0.0.1";
  a.ProxyPort = 1080;
  a.ProxyPass = "secret";
  a.UA = "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36";
  a.Resolution = "1280x800";
  a.Timezone = "Asia/Shanghai";
  a.Language = "zh-CN";
  a.StartupURLs = {"https://shop.example/login?a=1&b=2", "https://mail.example"};
  auto seed = app.CreateAvatar(a);
  if (!seed) die("CreateAvatar: " + seed.error().message);
  // One row through the app (its password sealed as the app seals it), the rest copied from it
  // in one statement: thousands of single commits would only time the disk.
  const fs::path db = app.dataDir() / "data.db";
  constexpr int kCount = 10000;
  std::string fill = "sqlite3 -cmd '.timeout 5000' '" + db.string() +
                     "' \"WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE "
                     "i < " +
                     std::to_string(kCount - 1) +
                     ") INSERT INTO avatars SELECT printf('%08d-0000-4000-8000-000000000000', i), "
                     "name || i, emoji, proxy_type, proxy_host, proxy_port, proxy_user, "
                     "proxy_pass, ua, resolution, timezone, language, startup_urls, plugin_ids, "
                     "user_data_dir, debug_port, status, show_title, created_at + i FROM "
                     "avatars, n WHERE id = '" +
                     seed->ID + "'\"";
  if (std::system(fill.c_str()) != 0) die("filling the table failed");

  std::size_t bytes = client.call("GET", "/avatars").size();  // warms the page cache
  runSqliteJson(db);
  std::vector<double> ours, cli;
  for (int round = 0; round < 9; ++round) {
    auto t = Clock::now();
    bytes = client.call("GET", "/avatars").size();
    ours.push_back(msSince(t));
    cli.push_back(runSqliteJson(db));
  }
  if (nlohmann::json::parse(client.call("GET", "/avatars")).size() != kCount) die("short list");
  line("GET /api/v1/avatars 10000", median(ours), median(cli), "<=1.00",
       "(" + std::to_string(bytes) + " bytes of JSON)");
  // Where the time goes: the same text built in-process, without HTTP.
  std::vector<double> inProcess;
  for (int round = 0; round < 9; ++round) {
    auto t = Clock::now();
    if (!app.ListAvatarsJsonWithoutPasswords()) die("ListAvatarsJsonWithoutPasswords failed");
    inProcess.push_back(msSince(t));
  }
  line("  of which the list text", median(inProcess), median(cli), "-",
       "(the same text without HTTP)");
}

// The same executable and arguments as the app's start, timed until /json/version names the
// browser's address.
double startDirect(const fs::path& exe, const models::Avatar& a, const fs::path& profile) {
  const int port = browser::freePort();
  if (port == 0) die("no free port");
  fs::create_directories(profile);
  platform::ProcessSpec spec;
  spec.exe = exe;
  spec.args = browser::launchArgs(a, profile.string(), port, {});
  spec.env = platform::currentEnvironment();
  spec.output = profile / "browser.log";
  auto start = Clock::now();
  auto p = platform::Process::start(spec);
  if (!p) die("starting Chromium: " + p.error().message);
  while (browser::browserWSURL(port).empty()) {
    if (msSince(start) > 20000) die("Chromium started directly never answered");
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  double ms = msSince(start);
  (*p)->kill();
  (*p)->done().wait();
  // Its helpers outlive it a moment; one still holding the profile would make the next direct
  // start hand its window over to it and never listen.
  const std::string flag = "--user-data-dir=" + profile.string();
  for (auto t = Clock::now(); msSince(t) < 5000;) {
    bool held = false;
    for (const auto& e : fs::directory_iterator("/proc")) {
      std::ifstream in(e.path() / "cmdline", std::ios::binary);
      std::string cmd((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      if (cmd.find(flag + '\0') != std::string::npos) held = true;
    }
    if (!held) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return ms;
}

void startToAddress(App& app, Client& client, const fs::path& work, const fs::path& exe) {
  models::Avatar a;
  a.Name = "接口启动";
  a.Resolution = "1280x800";
  a.Language = "zh-CN";
  auto made = app.CreateAvatar(a);
  if (!made) die("CreateAvatar: " + made.error().message);
  const std::string path = "/avatars/" + made->ID;

  // One round each to warm the page cache and create both profiles.
  client.call("POST", path + "/start");
  client.call("POST", path + "/stop");
  startDirect(exe, *made, work / "direct-profile");

  std::vector<double> ours, direct;
  for (int round = 0; round < 7; ++round) {
    auto t = Clock::now();
    auto started = nlohmann::json::parse(client.call("POST", path + "/start"));
    ours.push_back(msSince(t));
    if (!started["webSocketDebuggerUrl"].get<std::string>().starts_with("ws://")) die("no address");
    client.call("POST", path + "/stop");
    direct.push_back(startDirect(exe, *made, work / "direct-profile"));
  }
  line("start to webSocketDebuggerUrl", median(ours), median(direct), "<=1.05",
       "(baseline: the same Chromium started directly)");
}

}  // namespace

int main() {
  const fs::path work = bench::scratchHome("/tmp/pluvara-bench-api-XXXXXX");
  if (work.empty()) return 1;
  const fs::path wrapper = bench::headlessChromium(work);
  if (wrapper.empty()) die("chromium is not installed (bash scripts/setup)");

  std::printf("%-34s %12s %12s %8s %8s\n", "figure", "ours ms", "baseline ms", "ratio", "target");
  {
    App app;
    if (auto ok = app.runStartup(nullptr); !ok) die("start-up: " + ok.error().message);
    if (auto ok = app.SetBrowserPath(wrapper.string()); !ok)
      die("SetBrowserPath: " + ok.error().message);
    api::Server server(app);
    const std::string key(64, 'b');
    if (auto ok = server.apply(true, 0, key); !ok) die("API: " + ok.error().message);
    {
      Client client(server.port(), key);
      listAvatars(app, client);
      startToAddress(app, client, work, wrapper);
    }
    (void)server.apply(false, 0, "");
    app.shutdown();
  }
  fs::remove_all(work);
  return 0;
}
