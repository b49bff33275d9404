// Extension import of a 100 MiB archive in 2000 entries, beside `unzip -q` of the same archive
// in the same run, and the import's peak resident memory above the program's idle figure; then
// the same peak for archives whose manifest.json is built to cost memory when parsed.
//
// Targets: import time at most 1.2 times unzip's; peak at most 32 MiB above idle, for every
// archive.

#include <zip.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "internal/plugin/importer.hpp"
#include "internal/store/store.hpp"

namespace fs = std::filesystem;
using namespace pluvara;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kEntries = 2000;
constexpr std::int64_t kArchiveBytes = std::int64_t{100} << 20;

// VmRSS or VmHWM of this process, in KiB.
long statusKiB(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(field, 0) == 0)
      return std::strtol(line.c_str() + std::strlen(field) + 1, nullptr, 10);
  }
  return -1;
}

// Lets VmHWM start again from the current resident size.
void resetPeak() {
  std::ofstream("/proc/self/clear_refs") << "5";
}

// Incompressible entries (images, wasm, minified bundles), half stored and half deflated as
// archivers leave them, so the archive itself is 100 MiB.
int writeArchive(const fs::path& path) {
  int err = 0;
  zip_t* za = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  if (!za) return 2;
  static const std::string manifest =
      R"({"name":"Bench","version":"1.0","manifest_version":3,"description":"b"})";
  zip_file_add(za, "manifest.json", zip_source_buffer(za, manifest.data(), manifest.size(), 0), 0);
  std::mt19937_64 rng(42);
  const std::size_t perEntry = static_cast<std::size_t>(kArchiveBytes / (kEntries - 1));
  std::vector<std::string> bodies;
  bodies.reserve(kEntries);
  for (int i = 1; i < kEntries; ++i) {
    std::string body(perEntry, '\0');
    for (std::size_t k = 0; k + 8 <= body.size(); k += 8) {
      std::uint64_t v = rng();
      std::memcpy(body.data() + k, &v, 8);
    }
    bodies.push_back(std::move(body));
    std::string name = "assets/" + std::to_string(i % 40) + "/file" + std::to_string(i) + ".bin";
    zip_int64_t idx = zip_file_add(
        za, name.c_str(), zip_source_buffer(za, bodies.back().data(), bodies.back().size(), 0), 0);
    zip_set_file_compression(za, static_cast<zip_uint64_t>(idx),
                             i % 2 ? ZIP_CM_STORE : ZIP_CM_DEFLATE, 1);
  }
  return zip_close(za) == 0 ? 0 : 2;
}

// Small archives whose manifest text is cheap to store but costly to parse into a tree.
struct Hostile {
  const char* name;
  std::string manifest;
};

std::vector<Hostile> hostileManifests() {
  const std::string head = R"({"name":"H","manifest_version":3,)";
  const std::size_t under = 1000 * 1000;  // just under the 1 MiB limit
  std::string wide;
  while (wide.size() < under) wide += "[],";
  wide.pop_back();
  std::string icons;
  while (icons.size() < under) icons += "[[[[]]]],";
  icons.pop_back();
  return {
      {"40 MB of brackets under an ignored key",
       head + R"("x":)" + std::string(20'000'000, '[') + std::string(20'000'000, ']') + "}"},
      {"1 MB of nesting under an ignored key",
       head + R"("x":)" + std::string(under / 2, '[') + std::string(under / 2, ']') + "}"},
      {"1 MB of empty arrays under an ignored key", head + R"("x":[)" + wide + "]}"},
      {"1 MB of arrays as the version", head + R"("version":[)" + icons + "]}"},
      {"1 MB of arrays inside icons", head + R"("icons":{"16":[)" + icons + "]}}"},
  };
}

int writeHostile(const fs::path& path, const std::string& manifest) {
  int err = 0;
  zip_t* za = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  if (!za) return 2;
  zip_file_add(za, "manifest.json", zip_source_buffer(za, manifest.data(), manifest.size(), 0), 0);
  return zip_close(za) == 0 ? 0 : 2;
}

double seconds(Clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

}  // namespace

int main(int argc, char** argv) {
  // The archive is written by a second run of this program, so that its buffers never count
  // towards this process's idle or peak figures.
  if (argc == 3 && std::string(argv[1]) == "--write-archive") return writeArchive(argv[2]);

  fs::path root = fs::temp_directory_path() /
                  ("pluvara-bench-import-" + std::to_string(std::random_device{}()));
  fs::create_directories(root / "data");
  fs::path zip = root / "ext.zip";
  const std::string writeCmd =
      "'" + std::string(argv[0]) + "' --write-archive '" + zip.string() + "'";
  if (std::system(writeCmd.c_str()) != 0) {
    std::fprintf(stderr, "writing the archive failed\n");
    return 2;
  }
  std::printf("archive: %.1f MiB, %d entries\n", fs::file_size(zip) / 1048576.0, kEntries);

  platform::Secret::Key key{};
  auto db = store::Store::Open(root / "data", std::make_shared<const platform::Secret>(key));
  auto manager = plugin::NewManager(root / "data", db ? db->get() : nullptr);
  if (!db || !manager) {
    std::fprintf(stderr, "setup failed\n");
    return 2;
  }

  // Warm the page cache and both code paths once, then alternate the two for the timings.
  const std::string unzipCmd =
      "unzip -q -o '" + zip.string() + "' -d '" + (root / "u").string() + "'";
  if (std::system(unzipCmd.c_str()) != 0) return 2;
  fs::remove_all(root / "u");

  std::vector<double> importTimes, unzipTimes;
  long idleKiB = 0, peakKiB = 0;
  for (int run = 0; run < 5; ++run) {
    resetPeak();
    long idle = statusKiB("VmRSS:");
    auto t0 = Clock::now();
    auto p = (*manager)->Import(zip.string());
    auto t1 = Clock::now();
    long peak = statusKiB("VmHWM:");
    if (!p) {
      std::fprintf(stderr, "import failed: %s\n", p.error().message.c_str());
      return 1;
    }
    importTimes.push_back(seconds(t1 - t0));
    if (peak - idle > peakKiB - idleKiB) idleKiB = idle, peakKiB = peak;
    (void)(*manager)->Delete(p->ID);

    auto u0 = Clock::now();
    if (std::system(unzipCmd.c_str()) != 0) return 2;
    auto u1 = Clock::now();
    unzipTimes.push_back(seconds(u1 - u0));
    fs::remove_all(root / "u");
  }
  std::sort(importTimes.begin(), importTimes.end());
  std::sort(unzipTimes.begin(), unzipTimes.end());
  double imp = importTimes[importTimes.size() / 2], unz = unzipTimes[unzipTimes.size() / 2];
  double ratio = imp / unz;
  double aboveMiB = (peakKiB - idleKiB) / 1024.0;

  std::printf(
      "import (median of %zu): %.3f s   unzip -q: %.3f s   ratio %.2f (target <= 1.20) %s\n",
      importTimes.size(), imp, unz, ratio, ratio <= 1.2 ? "OK" : "OVER");
  std::printf("peak resident during import: %.1f MiB above idle %.1f MiB (target <= 32 MiB) %s\n",
              aboveMiB, idleKiB / 1024.0, aboveMiB <= 32 ? "OK" : "OVER");

  for (const auto& h : hostileManifests()) {
    const fs::path hostile = root / "hostile.zip";
    if (writeHostile(hostile, h.manifest) != 0) return 2;
    resetPeak();
    long idle = statusKiB("VmRSS:");
    auto t0 = Clock::now();
    auto p = (*manager)->Import(hostile.string());
    auto t1 = Clock::now();
    double above = (statusKiB("VmHWM:") - idle) / 1024.0;
    std::printf("hostile manifest, %s (archive %.0f KiB): %.1f MiB above idle, %.3f s, %s %s\n",
                h.name, fs::file_size(hostile) / 1024.0, above, seconds(t1 - t0),
                p ? "imported" : p.error().message.c_str(), above <= 32 ? "OK" : "OVER");
    if (p) (void)(*manager)->Delete(p->ID);
  }
  fs::remove_all(root);
  return 0;
}
