// Icons for the listing, read again at every call: small files, nothing cached.

#include <algorithm>
#include <array>
#include <charconv>
#include <fstream>
#include <optional>
#include <sstream>
#include <system_error>
#include <utility>
#include <vector>

#include "internal/plugin/importer.hpp"

namespace pluvara::plugin {

namespace fs = std::filesystem;

namespace {

struct Candidate {
  const char* path;
  int size;
};

constexpr std::array<Candidate, 4> kCandidates{{
    {"icons/128.png", 128},
    {"icons/128x128.png", 128},
    {"icons/48.png", 48},
    {"icons/16.png", 16},
}};

bool isRegularFile(const fs::path& p) {
  std::error_code ec;
  auto st = fs::status(p, ec);
  return !ec && fs::is_regular_file(st);
}

// A path the manifest names, taken only when it stays inside dir: relative, no "..", and
// still inside once symbolic links are followed.
std::optional<fs::path> insideDir(const fs::path& dir, const std::string& relative) {
  if (relative.find('\0') != std::string::npos) return std::nullopt;
  // Browsers read "/icon.png" as the extension's root too.
  const auto start = relative.find_first_not_of('/');
  if (start == std::string::npos) return std::nullopt;
  fs::path rel(relative.substr(start));
  if (rel.is_absolute() || rel.has_root_name() || rel.has_root_directory()) return std::nullopt;
  for (const auto& part : rel) {
    if (part == "..") return std::nullopt;
  }
  std::error_code ec;
  const fs::path root = fs::canonical(dir, ec);
  if (ec) return std::nullopt;
  const fs::path real = fs::canonical(dir / rel, ec);
  if (ec) return std::nullopt;
  const auto within = real.lexically_relative(root);
  if (within.empty() || *within.begin() == "..") return std::nullopt;
  return real;
}

// The manifest's own icons, largest first; keys that are not sizes come last.
std::vector<std::string> manifestIcons(const fs::path& dir) {
  auto text = readManifestText(dir / "manifest.json");
  if (!text) return {};
  auto manifest = decodeManifest(*text);
  if (!manifest) return {};
  std::vector<std::pair<long, std::string>> sized;
  for (const auto& [key, file] : manifest->Icons) {
    long size = -1;
    const char* end = key.data() + key.size();
    if (auto [ptr, ec] = std::from_chars(key.data(), end, size); ec != std::errc() || ptr != end) {
      size = -1;
    }
    sized.emplace_back(size, file);
  }
  std::stable_sort(sized.begin(), sized.end(),
                   [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<std::string> files;
  for (auto& [size, file] : sized) files.push_back(std::move(file));
  return files;
}

std::string dataAddress(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return "";
  std::ostringstream bytes;
  bytes << in.rdbuf();
  if (in.bad()) return "";
  return "data:image/png;base64," + base64(bytes.str());
}

}  // namespace

std::string base64(const std::string& bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) |
                 (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                 static_cast<unsigned char>(bytes[i + 2]);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  if (std::size_t rest = bytes.size() - i; rest > 0) {
    unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    if (rest == 2) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

std::string loadIcon(const fs::path& dir) {
  for (const auto& named : manifestIcons(dir)) {
    auto file = insideDir(dir, named);
    if (!file || !isRegularFile(*file)) continue;
    if (auto icon = dataAddress(*file); !icon.empty()) return icon;
  }
  const Candidate* best = nullptr;
  for (const auto& c : kCandidates) {
    std::error_code ec;
    auto st = fs::status(dir / c.path, ec);
    if (ec || !fs::exists(st) || fs::is_directory(st)) continue;
    // At equal size the later candidate wins, so "128x128" beats "128".
    if (!best || c.size >= best->size) best = &c;
  }
  if (!best) return "";
  return dataAddress(dir / best->path);
}

}  // namespace pluvara::plugin
