// Icons for the listing, read again at every call: small files, nothing cached.

#include <array>
#include <fstream>
#include <sstream>
#include <system_error>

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
  const Candidate* best = nullptr;
  for (const auto& c : kCandidates) {
    std::error_code ec;
    auto st = fs::status(dir / c.path, ec);
    if (ec || !fs::exists(st) || fs::is_directory(st)) continue;
    // At equal size the later candidate wins, so "128x128" beats "128".
    if (!best || c.size >= best->size) best = &c;
  }
  if (!best) return "";
  std::ifstream in(dir / best->path, std::ios::binary);
  if (!in) return "";
  std::ostringstream bytes;
  bytes << in.rdbuf();
  if (in.bad()) return "";
  return "data:image/png;base64," + base64(bytes.str());
}

}  // namespace pluvara::plugin
