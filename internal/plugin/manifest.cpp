// Finding, decoding and checking manifest.json, and lifting a one-folder archive's contents up.

#include <algorithm>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>

#include "internal/plugin/importer.hpp"

namespace pluvara::plugin {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr const char* kManifest = "manifest.json";

bool isFile(const fs::path& p) {
  std::error_code ec;
  auto st = fs::status(p, ec);
  return !ec && fs::exists(st) && !fs::is_directory(st);
}

bool isDirectory(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

// The names directly in dir, sorted by their bytes.
Result<std::vector<std::string>> listNames(const fs::path& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  fs::directory_iterator it(dir, ec), end;
  for (; !ec && it != end; it.increment(ec)) names.push_back(it->path().filename().string());
  if (ec) return fail("读取目录失败: " + dir.string() + ": " + ec.message());
  std::sort(names.begin(), names.end());
  return names;
}

// A text key: absent or null leaves the field empty, anything but a string is refused.
void takeText(const json& root, const char* key, std::string& field) {
  auto it = root.find(key);
  if (it == root.end() || it->is_null()) return;
  if (!it->is_string()) {
    throw std::invalid_argument(std::string("\"") + key + "\" 应为字符串，实际为 " +
                                it->type_name());
  }
  field = it->get<std::string>();
}

Manifest decode(const json& root) {
  Manifest m;
  if (root.is_null()) return m;
  if (!root.is_object()) {
    throw std::invalid_argument(std::string("manifest 应为对象，实际为 ") + root.type_name());
  }
  takeText(root, "name", m.Name);
  takeText(root, "version", m.Version);
  takeText(root, "description", m.Description);
  if (auto it = root.find("manifest_version"); it != root.end() && !it->is_null()) {
    bool fits = it->is_number_integer() &&
                (!it->is_number_unsigned() ||
                 it->get<std::uint64_t>() <=
                     static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()));
    if (!fits) {
      // Written out, a nested value costs a stack frame per level: an archive's manifest could
      // nest deeply enough to end the process, so such values are named by their type.
      std::string actual = it->is_structured() ? it->type_name() : it->dump();
      throw std::invalid_argument("\"manifest_version\" 应为整数，实际为 " + actual);
    }
    m.ManifestVersion = it->get<std::int64_t>();
  }
  if (auto it = root.find("icons"); it != root.end() && !it->is_null()) {
    if (!it->is_object()) {
      throw std::invalid_argument(std::string("\"icons\" 应为对象，实际为 ") + it->type_name());
    }
    for (const auto& [size, file] : it->items()) {
      if (file.is_null()) {
        m.Icons[size] = "";
      } else if (file.is_string()) {
        m.Icons[size] = file.get<std::string>();
      } else {
        throw std::invalid_argument("\"icons\" 的值应为字符串，实际为 " +
                                    std::string(file.type_name()));
      }
    }
  }
  return m;
}

// Moves every entry of sub into dir under the same name, in name order; a plain file already
// at the top is replaced. The folder itself goes afterwards, whatever is left in it.
Status liftUp(const fs::path& dir, const fs::path& sub) {
  auto names = listNames(sub);
  if (!names) return std::unexpected(names.error());
  for (const auto& name : *names) {
    std::error_code ec;
    fs::rename(sub / name, dir / name, ec);
    if (ec) {
      return fail("rename " + (sub / name).string() + " " + (dir / name).string() + ": " +
                  ec.message());
    }
  }
  std::error_code ignored;
  fs::remove_all(sub, ignored);
  return {};
}

}  // namespace

Result<std::string> readManifestText(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return fail("open " + file.string() + ": 无法打开文件");
  // One byte past the limit tells a file that is too large, whatever its size claims.
  std::string text(static_cast<std::size_t>(kMaxManifestBytes) + 1, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  if (in.bad()) return fail("read " + file.string() + ": 读取出错");
  text.resize(static_cast<std::size_t>(in.gcount()));
  if (text.size() > static_cast<std::size_t>(kMaxManifestBytes)) return fail(kManifestTooLarge);
  return text;
}

Result<Manifest> decodeManifest(const std::string& text) {
  // Each level of nesting costs a node and, when the tree is freed, a stack frame: the parse
  // stops at the first value nested too deep rather than building it. Only what decode looks
  // at is stored: the kept keys' own values, and inside "icons" its entries, no deeper, so a
  // manifest's tree stays small whatever the text holds.
  std::string topKey;
  int iconEntries = 0;
  const json::parser_callback_t guard = [&](int depth, json::parse_event_t event, json& parsed) {
    using E = json::parse_event_t;
    if ((event == E::object_start || event == E::array_start) && depth >= kMaxManifestDepth) {
      throw std::invalid_argument("嵌套超过 " + std::to_string(kMaxManifestDepth) + " 层");
    }
    if (event == E::object_end || event == E::array_end) return true;
    if (depth <= 1 && event != E::key) return true;
    if (depth == 1) {
      static constexpr std::string_view kKept[] = {"name", "version", "description",
                                                   "manifest_version", "icons"};
      topKey = parsed.get<std::string>();
      return std::find(std::begin(kKept), std::end(kKept), topKey) != std::end(kKept);
    }
    // Below a kept key: entries of "icons" stay (a container there only to name its type);
    // anything else is dropped unread, which decode reports by the outer value's type.
    if (depth == 2 && topKey == "icons") {
      if (event == E::key && ++iconEntries > kMaxManifestIcons) {
        throw std::invalid_argument("\"icons\" 的项过多");
      }
      return true;
    }
    return false;
  };
  try {
    return decode(json::parse(text, guard));
  } catch (const json::exception& e) {
    return fail(std::string("manifest.json 解析失败: ") + e.what());
  } catch (const std::exception& e) {
    return fail(std::string("manifest.json 解析失败: ") + e.what());
  }
}

Result<Manifest> readManifest(const fs::path& dir) {
  fs::path root;
  if (isFile(dir / kManifest)) {
    root = dir;
  } else {
    auto names = listNames(dir);
    if (!names) return std::unexpected(names.error());
    for (const auto& name : *names) {
      if (isDirectory(dir / name) && isFile(dir / name / kManifest)) {
        root = dir / name;
        break;
      }
    }
  }
  if (root.empty()) return fail("压缩包内未找到 manifest.json，不是有效的 Chrome 扩展");

  auto text = readManifestText(root / kManifest);
  if (!text && text.error().message == kManifestTooLarge) return std::unexpected(text.error());
  if (!text) return std::unexpected(Error{"读取 manifest.json 失败: " + text.error().message});
  auto manifest = decodeManifest(*text);
  if (!manifest) return manifest;
  if (manifest->Name.empty() || manifest->ManifestVersion < 2) {
    return fail("manifest.json 无效（缺少 name 或 manifest_version）");
  }
  if (root != dir) {
    if (auto lifted = liftUp(dir, root); !lifted) return std::unexpected(lifted.error());
  }
  return manifest;
}

}  // namespace pluvara::plugin
