#pragma once
// The extension Manager: turns zip archives (from disk or a download link) into unpacked
// extension directories under dataDir/extensions with a record each, lists them with their
// icons and removes them. No lock: every import works in a fresh directory of its own.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "internal/models/plugin.hpp"
#include "internal/util/error.hpp"

namespace pluvara::store {
class Store;
}

namespace pluvara::plugin {

inline constexpr std::int64_t kMaxArchiveBytes = 209715200;  // 200 MiB
inline constexpr std::int64_t kMaxEntries = 2000;
inline constexpr std::int64_t kMaxEntryBytes = 104857600;  // 100 MiB
inline constexpr std::int64_t kMaxDownloadBytes = 209715200;
// manifest.json is read whole and parsed into a tree; these bound what that may cost.
inline constexpr std::int64_t kMaxManifestBytes = 1024 * 1024;
inline constexpr int kMaxManifestDepth = 64;
inline constexpr int kMaxManifestIcons = 64;
inline constexpr const char* kManifestTooLarge = "manifest.json 过大";
inline constexpr std::chrono::seconds kDownloadLimit{300};
inline constexpr const char* kDownloadUserAgent =
    "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/120.0 Safari/537.36";

// What an import reads from manifest.json.
struct Manifest {
  std::string Name;
  std::string Version;
  std::int64_t ManifestVersion = 0;
  std::string Description;
  std::map<std::string, std::string> Icons;
};

struct ManagerOptions {
  // The whole download exchange of ImportFromURL.
  std::chrono::milliseconds downloadLimit = kDownloadLimit;
};

class Manager {
 public:
  Manager(std::filesystem::path extensions, store::Store* store, ManagerOptions options);

  Result<models::Plugin> Import(const std::string& zipPath);
  Result<models::Plugin> ImportFromURL(const std::string& url);
  Result<std::vector<models::Plugin>> List();
  Status Delete(const std::string& id);

  const std::filesystem::path& extensionsRoot() const { return extensions_; }

 private:
  std::filesystem::path extensions_;
  store::Store* store_;
  ManagerOptions options_;
};

// Creates dataDir/extensions (mode 0755, with parents). The store must outlive the Manager.
Result<std::unique_ptr<Manager>> NewManager(const std::filesystem::path& dataDir,
                                            store::Store* store, ManagerOptions options = {});

// Extracts every entry of the archive below dest; what was written before a failure stays.
Status unzip(const std::filesystem::path& archive, const std::filesystem::path& dest);

// Finds manifest.json in dir or one folder down, checks it, and moves a folder's contents up.
Result<Manifest> readManifest(const std::filesystem::path& dir);
// Strict decoding of the keys Manifest holds; other keys are ignored. Nesting deeper than
// kMaxManifestDepth is refused wherever it sits.
Result<Manifest> decodeManifest(const std::string& text);
// The text of dir/manifest.json, refused unread when larger than kMaxManifestBytes.
Result<std::string> readManifestText(const std::filesystem::path& file);

// "data:image/png;base64,..." of the extension's icon: the largest one its manifest names that
// exists inside dir, else the largest of the usual file names, else the empty text.
std::string loadIcon(const std::filesystem::path& dir);
std::string base64(const std::string& bytes);

}  // namespace pluvara::plugin
