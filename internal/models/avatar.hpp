#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pluvara::models {

// One browser identity. Fields in the order of their JSON keys and table columns.
struct Avatar {
  std::string ID;
  std::string Name;
  std::string Emoji;
  std::string ProxyType;
  std::string ProxyHost;
  std::int64_t ProxyPort = 0;
  std::string ProxyUser;
  std::string ProxyPass;
  std::string UA;
  std::string Resolution;
  std::string Timezone;
  std::string Language;
  std::vector<std::string> StartupURLs;
  std::vector<std::string> PluginIDs;
  bool ShowTitle = false;
  std::string UserDataDir;
  std::int64_t DebugPort = 0;
  std::string Status;
  std::int64_t CreatedAt = 0;
  // Kept in a table of its own, so the avatars table (the file format) keeps its columns.
  std::string Group;
  // Read-only: the stored proxy password is sealed under a key that is not at hand, so
  // ProxyPass reads empty while the stored value is kept.
  bool ProxyPassUnreadable = false;

  bool operator==(const Avatar&) const = default;
};

}  // namespace pluvara::models
