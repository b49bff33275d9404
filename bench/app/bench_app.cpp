// The App's operations as the page reaches them, each beside a baseline from the same run:
//   ListAvatars through the bridge for 10,000 avatars   vs `sqlite3 -json` of the same rows
//   ListPlugins through the bridge, 100 extensions       vs reading their 100 icon files
//   one avatar from StartAvatar to running               vs the same Chromium started directly
//   10 avatars started at once                           vs one
//   StopAvatar of a running browser                      vs SIGKILL and wait
//
// The browser is Debian's Chromium behind a wrapper that makes it headless and sandbox-free
// (benchmarks run as root without a display).

#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "app.hpp"
#include "bench/support/scratch_home.hpp"
#include "bench/support/sqlite_json.hpp"
#include "internal/bridge/bridge.hpp"
#include "internal/browser/manager.hpp"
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
  std::fprintf(stderr, "bench_app: %s\n", what.c_str());
  std::exit(1);
}

void line(const char* figure, double ours, double base, const char* target,
          const std::string& note = {}) {
  if (base > 0)
    std::printf("%-34s %12.2f %12.2f %8.2f %8s", figure, ours, base, ours / base, target);
  else
    std::printf("%-34s %12.2f %12s %8s %8s", figure, ours, "-", "-", target);
  std::printf("%s%s\n", note.empty() ? "" : "   ", note.c_str());
  std::fflush(stdout);
}

double runSqliteJson(const fs::path& db) {
  auto ms = bench::sqliteJsonMs(db);
  if (!ms) die("sqlite3 -json failed");
  return *ms;
}

void listAvatars(App& app, bridge::Bridge& bridge) {
  models::Avatar a;
  a.Name = "店铺账号 <seed> & co";
  a.Emoji = "🦊";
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
  // One row through the app (so the password is sealed as the app seals it), the rest copied
  // from it in one statement: thousands of single commits would only time the disk.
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
  if (std::system(fill.c_str()) != 0) die("filling the avatars table failed");

  std::vector<double> ours, cli;
  std::size_t bytes = 0;
  for (int round = 0; round < 9; ++round) {
    auto start = Clock::now();
    auto reply = bridge.CallNow("ListAvatars", "[]");
    ours.push_back(msSince(start));
    if (!reply.ok) die("ListAvatars: " + reply.body);
    bytes = reply.body.size();
    cli.push_back(runSqliteJson(db));
  }
  line("ListAvatars bridge 10000 avatars", median(ours), median(cli), "<=1.00",
       "(" + std::to_string(bytes) + " bytes of JSON)");
  // The rows stay: later figures start avatars out of a full table, as a user with many would.
}

// An extension archive with a manifest and a 128 px icon of incompressible bytes.
fs::path writeExtension(const fs::path& dir, int i, std::mt19937& rng) {
  const fs::path path = dir / ("ext" + std::to_string(i) + ".zip");
  int err = 0;
  zip_t* za = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  if (!za) die("zip_open");
  std::string manifest = R"({"name":"Bench extension )" + std::to_string(i) +
                         R"(","version":"1.0.)" + std::to_string(i) +
                         R"(","manifest_version":3,"description":"an extension with an icon",)"
                         R"("icons":{"128":"icons/128.png"}})";
  std::string icon = "\x89PNG\r\n\x1a\n";
  icon.resize(6 * 1024);
  for (std::size_t k = 8; k < icon.size(); ++k) icon[k] = static_cast<char>(rng());
  auto add = [&](const char* name, const std::string& body) {
    zip_source_t* src = zip_source_buffer(za, body.data(), body.size(), 0);
    if (!src || zip_file_add(za, name, src, 0) < 0) die("zip_file_add");
  };
  add("manifest.json", manifest);
  add("icons/128.png", icon);
  if (zip_close(za) != 0) die("zip_close");
  return path;
}

void listPlugins(App& app, bridge::Bridge& bridge, const fs::path& work) {
  constexpr int kCount = 100;
  fs::create_directories(work / "zips");
  std::mt19937 rng(7);
  std::vector<fs::path> icons;
  for (int i = 0; i < kCount; ++i) {
    auto p = app.ImportPlugin(writeExtension(work / "zips", i, rng).string());
    if (!p) die("ImportPlugin: " + p.error().message);
    icons.push_back(fs::path(p->DirPath) / "icons" / "128.png");
  }
  std::vector<double> ours, raw;
  std::size_t bytes = 0;
  for (int round = 0; round < 15; ++round) {
    auto start = Clock::now();
    auto reply = bridge.CallNow("ListPlugins", "[]");
    ours.push_back(msSince(start));
    if (!reply.ok) die("ListPlugins: " + reply.body);
    bytes = reply.body.size();

    start = Clock::now();
    std::size_t total = 0;
    for (const auto& icon : icons) {
      std::ifstream in(icon, std::ios::binary);
      std::string body{std::istreambuf_iterator<char>(in), {}};
      total += body.size();
    }
    raw.push_back(msSince(start));
    if (total != icons.size() * 6 * 1024) die("icon files are missing");
  }
  line("ListPlugins bridge 100 with icons", median(ours), median(raw), "-",
       "(baseline: reading the 100 icon files; " + std::to_string(bytes) + " bytes of JSON)");
}

// The same executable and arguments as the app's start, timed until /json/version answers;
// then the SIGKILL-and-wait half of the stop figure.
struct DirectRun {
  double startMs;
  double killMs;
};

DirectRun startDirect(const fs::path& exe, const models::Avatar& a, const fs::path& profile) {
  const int port = browser::freePort();
  if (port == 0) die("no free port");
  fs::create_directories(profile);
  platform::ProcessSpec spec;
  spec.exe = exe;
  spec.args = browser::launchArgs(a, profile.string(), port, {});
  spec.env = platform::currentEnvironment();
  spec.output = profile / "browser.log";
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/json/version";
  auto start = Clock::now();
  auto p = platform::Process::start(spec);
  if (!p) die("starting Chromium: " + p.error().message);
  while (!platform::loopbackGet(url, std::chrono::milliseconds(500))) {
    if (msSince(start) > 20000) die("Chromium started directly never answered");
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  DirectRun out{msSince(start), 0};
  start = Clock::now();
  (*p)->kill();
  (*p)->done().wait();
  out.killMs = msSince(start);
  return out;
}

std::string makeAvatar(App& app, const std::string& name) {
  models::Avatar a;
  a.Name = name;
  a.Resolution = "1280x800";
  a.Language = "zh-CN";
  auto made = app.CreateAvatar(a);
  if (!made) die("CreateAvatar: " + made.error().message);
  return made->ID;
}

void startStop(App& app, const fs::path& work, const fs::path& exe) {
  const std::string id = makeAvatar(app, "启动测试");
  auto listed = app.ListAvatars();
  if (!listed) die("ListAvatars: " + listed.error().message);
  models::Avatar avatar;
  for (const auto& a : *listed)
    if (a.ID == id) avatar = a;

  // One round each to warm the page cache and create both profiles.
  if (auto s = app.StartAvatar(id); !s) die("StartAvatar: " + s.error().message);
  if (auto s = app.StopAvatar(id); !s) die("StopAvatar: " + s.error().message);
  startDirect(exe, avatar, work / "direct-profile");

  std::vector<double> start, direct, stop, kill;
  for (int round = 0; round < 7; ++round) {
    auto t = Clock::now();
    if (auto s = app.StartAvatar(id); !s) die("StartAvatar: " + s.error().message);
    start.push_back(msSince(t));
    t = Clock::now();
    if (auto s = app.StopAvatar(id); !s) die("StopAvatar: " + s.error().message);
    stop.push_back(msSince(t));
    auto d = startDirect(exe, avatar, work / "direct-profile");
    direct.push_back(d.startMs);
    kill.push_back(d.killMs);
  }
  const double one = median(start);
  line("StartAvatar to running", one, median(direct), "<=1.25");
  line("StopAvatar", median(stop), median(kill), "-", "(baseline: SIGKILL and wait)");

  std::vector<std::string> ids;
  for (int i = 0; i < 10; ++i) ids.push_back(makeAvatar(app, "并发" + std::to_string(i)));
  std::vector<double> all;
  for (int round = 0; round < 3; ++round) {
    std::vector<std::thread> threads;
    std::vector<std::string> errors(ids.size());
    auto t = Clock::now();
    for (std::size_t i = 0; i < ids.size(); ++i)
      threads.emplace_back([&, i] {
        if (auto s = app.StartAvatar(ids[i]); !s) errors[i] = s.error().message;
      });
    for (auto& th : threads) th.join();
    all.push_back(msSince(t));
    threads.clear();
    for (std::size_t i = 0; i < ids.size(); ++i)
      threads.emplace_back([&, i] { (void)app.StopAvatar(ids[i]); });
    for (auto& th : threads) th.join();
    for (const auto& e : errors)
      if (!e.empty()) die("StartAvatar (10 at once): " + e);
  }
  line("10 avatars started at once", median(all), one, "<=1.50", "(baseline: one avatar)");

  // The same ten launches without the app, to show what the machine itself allows: on few cores
  // ten browsers starting together compete for the CPU whoever starts them.
  std::vector<double> directAll;
  for (int round = 0; round < 3; ++round) {
    std::vector<double> each(ids.size());
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < ids.size(); ++i)
      threads.emplace_back([&, i] {
        each[i] = startDirect(exe, avatar, work / ("direct-profile-" + std::to_string(i))).startMs;
      });
    for (auto& th : threads) th.join();
    directAll.push_back(*std::max_element(each.begin(), each.end()));
  }
  line("10 Chromium started directly", median(directAll), median(direct), "-",
       "(baseline: one started directly)");
}

}  // namespace

int main() {
  const fs::path work = bench::scratchHome("/tmp/pluvara-bench-app-XXXXXX");
  if (work.empty()) return 1;
  const fs::path wrapper = bench::headlessChromium(work);
  if (wrapper.empty()) die("chromium is not installed (bash scripts/setup)");

  std::printf("%-34s %12s %12s %8s %8s\n", "figure", "ours ms", "baseline ms", "ratio", "target");
  {
    App app;
    if (auto ok = app.runStartup(nullptr); !ok) die("start-up: " + ok.error().message);
    if (auto ok = app.SetBrowserPath(wrapper.string()); !ok)
      die("SetBrowserPath: " + ok.error().message);
    bridge::Bridge bridge(app);
    listAvatars(app, bridge);
    listPlugins(app, bridge, work);
    startStop(app, work, wrapper);
    app.shutdown();
  }
  fs::remove_all(work);
  return 0;
}
