// Feeds arbitrary bytes as an archive through the extension import and checks that nothing
// is ever written outside the extension's own folder, and that a failed import leaves nothing.
//
// The sandbox: root/cwd (the working directory, must stay empty), root/in/input.zip,
// root/a/b/data (the data directory). Names that climb out of the extension folder land in
// the sandbox, where the tree check sees them; deeper climbs and absolute names are checked
// where they would point.

#include <zip.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "internal/plugin/importer.hpp"
#include "internal/store/store.hpp"

namespace fs = std::filesystem;
using namespace pluvara;

namespace {

// Writes the broken promise to stderr and aborts. The fuzzer counts the abort as a crash and keeps
// the input that caused it.
[[noreturn]] void die(const std::string& why) {
  std::fprintf(stderr, "fuzz_plugin_import: %s\n", why.c_str());
  std::abort();
}

// Built once and reused for every input, so the store and the manager carry over between runs.
// Each run must therefore leave the tree exactly as kExpected lists it, or the next input starts
// from a different state.
struct Sandbox {
  fs::path root, input, data;
  std::unique_ptr<store::Store> db;
  std::unique_ptr<plugin::Manager> manager;

  // The data directory sits two levels below root, so names that climb a few levels out of the
  // extension folder still land inside root, where the tree check sees them.
  Sandbox() {
    std::string tmpl = (fs::temp_directory_path() / "pluvara-fuzz-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) die("mkdtemp");
    root = tmpl;
    fs::create_directories(root / "cwd");
    fs::create_directories(root / "in");
    data = root / "a" / "b" / "data";
    fs::create_directories(data);
    // Any relative path opened from here on resolves into root/cwd. kExpected lists that folder
    // with nothing in it, so a stray relative write shows up as an extra path.
    fs::current_path(root / "cwd");
    input = root / "in" / "input.zip";
    platform::Secret::Key key{};
    auto s = store::Store::Open(data, std::make_shared<const platform::Secret>(key));
    if (!s) die(s.error().message);
    db = std::move(*s);
    auto m = plugin::NewManager(data, db.get());
    if (!m) die(m.error().message);
    manager = std::move(*m);
  }
};

// A function-local static: it is built on the first call, normally from LLVMFuzzerInitialize, and
// lives until the process ends.
Sandbox& sandbox() {
  static Sandbox s;
  return s;
}

// Lists every path under root, relative to it and with forward slashes. Iteration stops quietly at
// the first error.
std::set<std::string> treeOf(const fs::path& root) {
  std::set<std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    auto rel = it->path().lexically_relative(root).generic_string();
    // Paths beginning with the store's database name are left out, so only what the import and the
    // delete leave behind is compared.
    if (rel.rfind("a/b/data/data.db", 0) == 0) continue;
    out.insert(rel);
  }
  return out;
}

// Where each entry name would land if it were taken naively, as far as that is outside root.
std::vector<fs::path> escapeCandidates(const Sandbox& sb) {
  std::vector<fs::path> out;
  int err = 0;
  zip_t* za = zip_open(sb.input.c_str(), ZIP_RDONLY, &err);
  if (!za) return out;
  zip_int64_t n = zip_get_num_entries(za, 0);
  // Work per input is bounded at 4000 entries; later entries get no outside check. Backslashes
  // become slashes, so Windows-style climbs are judged like the others.
  for (zip_int64_t i = 0; i < n && i < 4000; ++i) {
    const char* raw = zip_get_name(za, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
    if (!raw) continue;
    std::string name = raw;
    for (auto& c : name) c = c == '\\' ? '/' : c;
    // A name with a leading slash is taken as it stands. Any other name is joined below a
    // placeholder folder "id" in the extensions directory. Example: "..\..\..\..\..\evil.js"
    // becomes five climbs from id and normalises to root/evil.js. That is inside root, so the tree
    // check covers it.
    fs::path p = name.starts_with("/") ? fs::path(name) : sb.data / "extensions" / "id" / name;
    p = p.lexically_normal();
    auto rel = p.lexically_relative(sb.root);
    // Only targets outside root are kept, and so is a path with no relation to root at all.
    if (rel.empty() || *rel.begin() == "..") out.push_back(p);
  }
  zip_discard(za);
  return out;
}

// The tree after an import that was deleted or that failed: the extensions folder must exist and
// be empty, and cwd must stay empty.
const std::set<std::string> kExpected = {"a",   "a/b", "a/b/data",    "a/b/data/extensions",
                                         "cwd", "in",  "in/input.zip"};

// Builds a ZIP by hand with uncompressed entries, so seed names such as "../evil.js" or
// "C:\evil.js" are stored exactly as written. put appends v little-endian in the given number of
// bytes.
std::string rawStored(const std::vector<std::pair<std::string, std::string>>& entries) {
  auto put = [](std::string& s, std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) s += static_cast<char>((v >> (8 * i)) & 0xff);
  };
  std::string out, cd;
  for (const auto& [name, data] : entries) {
    // The offset where this entry's local header starts; the central record points back to it.
    std::uint32_t off = static_cast<std::uint32_t>(out.size());
    // A bitwise CRC-32 of the entry data, which both the local header and the central record
    // carry.
    std::uint32_t crc = 0xffffffffu;
    for (unsigned char ch : data) {
      crc ^= ch;
      for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    crc ^= 0xffffffffu;
    auto sz = static_cast<std::uint32_t>(data.size());
    auto nl = static_cast<std::uint32_t>(name.size());
    put(out, 0x04034b50, 4), put(out, 20, 2), put(out, 0, 2), put(out, 0, 2), put(out, 0, 4);
    put(out, crc, 4), put(out, sz, 4), put(out, sz, 4), put(out, nl, 2), put(out, 0, 2);
    out += name + data;
    put(cd, 0x02014b50, 4), put(cd, 0x0314, 2), put(cd, 20, 2), put(cd, 0, 2), put(cd, 0, 2);
    put(cd, 0, 4), put(cd, crc, 4), put(cd, sz, 4), put(cd, sz, 4), put(cd, nl, 2);
    put(cd, 0, 2), put(cd, 0, 2), put(cd, 0, 2), put(cd, 0, 2), put(cd, 0100644u << 16, 4);
    put(cd, off, 4);
    cd += name;
  }
  // The central directory follows all entry data. The end record gives the entry count twice, then
  // the directory's size and offset.
  std::uint32_t cdOff = static_cast<std::uint32_t>(out.size());
  out += cd;
  auto count = static_cast<std::uint32_t>(entries.size());
  put(out, 0x06054b50, 4), put(out, 0, 4), put(out, count, 2), put(out, count, 2);
  put(out, static_cast<std::uint32_t>(cd.size()), 4), put(out, cdOff, 4), put(out, 0, 2);
  return out;
}

// Writes each seed as seedN.zip into dir to start a corpus. It only runs when PLUVARA_FUZZ_SEEDS
// names a directory.
void writeSeeds(const fs::path& dir) {
  const std::string manifest = R"({"name":"n","version":"1","manifest_version":3})";
  const std::vector<std::vector<std::pair<std::string, std::string>>> seeds = {
      {{"manifest.json", manifest}, {"js/app.js", "x"}},
      {{"ext/manifest.json", manifest}, {"ext/icons/16.png", "png"}},
      {{"manifest.json", manifest}, {"../evil.js", "x"}},
      {{"manifest.json", manifest}, {"..\\..\\..\\..\\..\\evil.js", "x"}},
      {{"manifest.json", manifest}, {"/tmp/evil.js", "x"}},
      {{"manifest.json", manifest}, {"C:\\evil.js", "x"}},
      {{"a/", ""}, {"a/manifest.json", manifest}, {"a/a/x", "x"}},
  };
  fs::create_directories(dir);
  for (std::size_t i = 0; i < seeds.size(); ++i) {
    std::ofstream(dir / ("seed" + std::to_string(i) + ".zip"), std::ios::binary)
        << rawStored(seeds[i]);
  }
}

}  // namespace

// Building the sandbox here moves its setup before the first input.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (const char* seeds = std::getenv("PLUVARA_FUZZ_SEEDS")) writeSeeds(seeds);
  sandbox();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Sandbox& sb = sandbox();
  {
    // The input is rewritten in place for each run. The scope closes the stream, so the bytes are
    // flushed before libzip and the import read them.
    std::ofstream out(sb.input, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  std::vector<fs::path> candidates;
  // A target that already exists before the import is dropped, so only a path the import itself
  // creates counts as an escape. symlink_status keeps a dangling link from being followed.
  for (auto& c : escapeCandidates(sb)) {
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(c, ec))) candidates.push_back(c);
  }

  // A successful import is deleted at once. The checks below then cover both what the import wrote
  // and anything the delete leaves behind.
  auto p = sb.manager->Import(sb.input.string());
  if (p) {
    fs::path dir = p->DirPath;
    // The folder must sit directly in data/extensions and hold a manifest.json.
    if (dir.parent_path() != sb.data / "extensions")
      die("extension folder misplaced: " + p->DirPath);
    if (!fs::exists(dir / "manifest.json")) die("imported extension without manifest.json");
    if (auto d = sb.manager->Delete(p->ID); !d) die("delete: " + d.error().message);
  }
  auto tree = treeOf(sb.root);
  if (tree != kExpected) {
    std::string extra;
    for (const auto& t : tree) {
      if (!kExpected.count(t)) extra += " " + t;
    }
    die(std::string(p ? "after import and delete" : "after failed import") +
        ", unexpected paths:" + extra);
  }
  for (const auto& c : candidates) {
    std::error_code ec;
    if (fs::exists(fs::symlink_status(c, ec))) die("written outside the sandbox: " + c.string());
  }
  // A failing ListPlugins also counts. No plugin record may remain after either outcome.
  auto records = sb.db->ListPlugins();
  if (!records || !records->empty()) die("records left behind");
  return 0;
}
