// Feeds arbitrary bytes as manifest.json text to the manifest decoding: it never crashes, and a
// manifest it accepts holds only what it promises, so writing it out again and decoding that
// gives the same fields back.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <nlohmann/json.hpp>

#include "internal/plugin/importer.hpp"

using namespace pluvara;

namespace {

[[noreturn]] void die(const std::string& why, const std::string& input) {
  std::fprintf(stderr, "fuzz_manifest: %s\ninput: %s\n", why.c_str(), input.c_str());
  std::abort();
}

bool sameManifest(const plugin::Manifest& a, const plugin::Manifest& b) {
  return a.Name == b.Name && a.Version == b.Version && a.ManifestVersion == b.ManifestVersion &&
         a.Description == b.Description && a.Icons == b.Icons;
}

std::string encode(const plugin::Manifest& m) {
  nlohmann::json j = {{"name", m.Name},
                      {"version", m.Version},
                      {"manifest_version", m.ManifestVersion},
                      {"description", m.Description},
                      {"icons", m.Icons}};
  return j.dump();  // throws on text that is not UTF-8, which decoding must never let through
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  auto m = plugin::decodeManifest(text);
  if (!m) {
    if (m.error().message.rfind("manifest.json 解析失败: ", 0) != 0)
      die("unexpected error text: " + m.error().message, text);
    return 0;
  }
  std::string again;
  try {
    again = encode(*m);
  } catch (const nlohmann::json::exception& e) {
    die(std::string("decoded fields do not write back as JSON: ") + e.what(), text);
  }
  auto m2 = plugin::decodeManifest(again);
  if (!m2) die("re-decoding failed: " + m2.error().message, text);
  if (!sameManifest(*m, *m2)) die("re-decoding changed the manifest: " + again, text);
  return 0;
}
