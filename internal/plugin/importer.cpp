// Import from disk, listing and removal.

#include "internal/plugin/importer.hpp"

#include <cctype>
#include <chrono>
#include <system_error>

#include "internal/platform/paths.hpp"
#include "internal/store/store.hpp"
#include "internal/util/uuid.hpp"

namespace pluvara::plugin {

namespace fs = std::filesystem;

namespace {

// The extension of the last path element, whichever separator ends the one before it.
bool hasZipExtension(const std::string& path) {
  std::size_t slash = path.find_last_of("/\\");
  std::size_t dot = path.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return false;
  std::string ext = path.substr(dot);
  for (auto& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext == ".zip";
}

void removeQuietly(const fs::path& dir) {
  std::error_code ignored;
  fs::remove_all(dir, ignored);
}

std::int64_t nowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// dir resolved through any symbolic links that exist, so a link cannot pass for a subfolder.
fs::path resolved(const fs::path& dir) {
  std::error_code ec;
  fs::path p = fs::weakly_canonical(fs::absolute(dir, ec), ec);
  return ec ? fs::path() : p.lexically_normal();
}

// Whether dir lies strictly below root.
bool isInside(const fs::path& dir, const fs::path& root) {
  if (dir.empty()) return false;
  fs::path d = resolved(dir), r = resolved(root);
  if (d.empty() || r.empty()) return false;
  auto rel = d.lexically_relative(r);
  return !rel.empty() && rel != "." && *rel.begin() != "..";
}

}  // namespace

Manager::Manager(fs::path extensions, store::Store* store, ManagerOptions options)
    : extensions_(std::move(extensions)), store_(store), options_(options) {}

Result<std::unique_ptr<Manager>> NewManager(const fs::path& dataDir, store::Store* store,
                                            ManagerOptions options) {
  fs::path root = dataDir / "extensions";
  if (auto made = platform::makeDirs(root); !made) return std::unexpected(made.error());
  return std::make_unique<Manager>(root, store, options);
}

Result<models::Plugin> Manager::Import(const std::string& zipPath) {
  std::error_code ec;
  auto st = fs::status(zipPath, ec);
  if (ec || !fs::exists(st)) {
    if (!ec) ec = std::make_error_code(std::errc::no_such_file_or_directory);
    return fail("无法读取文件: stat " + zipPath + ": " + ec.message());
  }
  std::uintmax_t size = 0;
  if (fs::is_regular_file(st)) {
    size = fs::file_size(zipPath, ec);
    if (ec) return fail("无法读取文件: stat " + zipPath + ": " + ec.message());
  }
  if (size > static_cast<std::uintmax_t>(kMaxArchiveBytes)) {
    return fail("压缩包过大（>" + std::to_string(kMaxArchiveBytes / (1024 * 1024)) + "MB）");
  }
  if (!hasZipExtension(zipPath)) return fail("仅支持 .zip 格式的扩展包");

  models::Plugin p;
  p.ID = newUUID();
  fs::path dir = extensions_ / p.ID;
  if (auto made = platform::makeDirs(dir); !made) return std::unexpected(made.error());

  if (auto extracted = unzip(zipPath, dir); !extracted) {
    removeQuietly(dir);
    return std::unexpected(extracted.error());
  }
  auto manifest = readManifest(dir);
  if (!manifest) {
    removeQuietly(dir);
    return std::unexpected(manifest.error());
  }
  p.Name = manifest->Name;
  p.Version = manifest->Version;
  p.Description = manifest->Description;
  p.DirPath = dir.string();
  p.SourceZip = zipPath;
  p.CreatedAt = nowSeconds();
  if (auto created = store_->CreatePlugin(p); !created) {
    removeQuietly(dir);
    return std::unexpected(created.error());
  }
  return p;
}

Result<std::vector<models::Plugin>> Manager::List() {
  auto plugins = store_->ListPlugins();
  if (!plugins) return plugins;
  for (auto& p : *plugins) p.IconBase64 = loadIcon(p.DirPath);
  return plugins;
}

Status Manager::Delete(const std::string& id) {
  auto found = store_->GetPlugin(id);
  if (!found) return std::unexpected(found.error());
  if (!*found) return {};
  const models::Plugin& p = **found;
  if (auto deleted = store_->DeletePlugin(id); !deleted) return deleted;
  if (auto pruned = store_->RemovePluginFromAvatars(id); !pruned) return pruned;
  // The path comes from the database; a damaged or edited record must never make us delete a
  // folder outside the extensions root.
  if (!isInside(p.DirPath, extensions_)) {
    return fail("扩展目录不在扩展文件夹内，未删除: " + p.DirPath);
  }
  std::error_code ec;
  fs::remove_all(p.DirPath, ec);
  if (ec) return fail("删除扩展目录失败: " + p.DirPath + ": " + ec.message());
  return {};
}

}  // namespace pluvara::plugin
