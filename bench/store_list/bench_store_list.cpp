// The avatar list as the page receives it (JSON), beside `sqlite3 -json` on the same rows.
// Prints lines per size: our median, the CLI's median, their ratio and the target (<= 1.0).

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/support/sqlite_json.hpp"
#include "internal/models/json.hpp"
#include "internal/store/store.hpp"
#include "internal/util/json_text.hpp"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double runCli(const fs::path& db) {
  auto ms = pluvara::bench::sqliteJsonMs(db);
  if (!ms) {
    std::fprintf(stderr, "sqlite3 failed\n");
    std::exit(1);
  }
  return *ms;
}

}  // namespace

int main() {
  char tmpl[] = "/tmp/pluvara-bench-XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  const fs::path dir = tmpl;
  pluvara::platform::Secret::Key key{};
  key.fill(3);
  auto secret = std::make_shared<const pluvara::platform::Secret>(key);

  std::printf("%-34s %12s %12s %8s %8s\n", "figure", "ours ms", "baseline ms", "ratio", "target");
  for (int count : {1000, 10000}) {
    fs::remove_all(dir / "data.db");
    auto store = pluvara::store::Store::Open(dir, secret);
    if (!store) return 1;
    // One row through the store (so the password is sealed as the app seals it), the rest
    // copied from it in one transaction: thousands of single commits would only time the disk.
    pluvara::models::Avatar a;
    a.ID = "seed";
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
    a.PluginIDs = {"11111111-2222-4333-8444-555555555555"};
    a.UserDataDir = "/home/u/AppData/Roaming/pluvara/profiles/seed";
    a.Status = "stopped";
    a.CreatedAt = 1700000000;
    if (!(*store)->CreateAvatar(a)) return 1;
    std::string fill =
        "sqlite3 " + (dir / "data.db").string() +
        " \"WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
        std::to_string(count - 1) +
        ") INSERT INTO avatars SELECT printf('%08d-0000-4000-8000-000000000000', i), "
        "name || i, emoji, proxy_type, proxy_host, proxy_port, proxy_user, proxy_pass, "
        "ua, resolution, timezone, language, startup_urls, plugin_ids, user_data_dir, "
        "debug_port, status, show_title, created_at + i FROM avatars, n WHERE id = "
        "'seed'\"";
    if (std::system(fill.c_str()) != 0) return 1;

    // The text the page receives, written row by row as the bridge does; and, for comparison,
    // the list of records encoded afterwards.
    std::vector<double> ours, records, cli;
    std::size_t bytes = 0;
    for (int round = 0; round < 9; ++round) {
      auto start = Clock::now();
      auto text = (*store)->ListAvatarsJson();
      if (!text) return 1;
      bytes = text->size();
      ours.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
      start = Clock::now();
      auto list = (*store)->ListAvatars();
      if (!list) return 1;
      if (pluvara::models::encodeAvatars(*list).size() != bytes) return 1;
      records.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
      cli.push_back(runCli(dir / "data.db"));
    }
    const double c = median(cli);
    char label[64];
    std::snprintf(label, sizeof label, "ListAvatarsJson %d avatars", count);
    std::printf("%-34s %12.2f %12.2f %8.2f %8s   (%zu bytes of JSON)\n", label, median(ours), c,
                median(ours) / c, "<=1.00", bytes);
    std::snprintf(label, sizeof label, "ListAvatars+encode %d avatars", count);
    std::printf("%-34s %12.2f %12.2f %8.2f %8s   (records first, then the text)\n", label,
                median(records), c, median(records) / c, "-");
  }
  fs::remove_all(dir);
  return 0;
}
