#include "internal/models/avatar_file.hpp"

#include <nlohmann/json.hpp>

#include "internal/models/json.hpp"

namespace pluvara::models {

namespace {

// Keys of toJson that describe this installation rather than the avatar.
constexpr const char* kLocalKeys[] = {"id",     "userDataDir", "debugPort",
                                      "status", "createdAt",   "proxyPasswordUnreadable"};

}  // namespace

std::string encodeAvatarFile(const std::vector<Avatar>& list, bool withPasswords) {
  auto out = nlohmann::ordered_json::array();
  for (const auto& a : list) {
    auto j = toJson(a);
    for (const char* key : kLocalKeys) j.erase(key);
    if (!withPasswords) j.erase("proxyPass");
    out.push_back(std::move(j));
  }
  // Indented: people open these files to check what they are about to share.
  return out.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

Result<std::vector<FileRecord>> decodeAvatarFile(std::string_view text) {
  auto parsed = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded()) return fail("文件不是有效的 JSON");
  if (!parsed.is_array()) return fail("文件内容应为镜户记录的数组");
  std::vector<FileRecord> out;
  out.reserve(parsed.size());
  for (std::size_t i = 0; i < parsed.size(); ++i) {
    FileRecord r{i + 1, avatarFromJson(parsed[i])};
    if (r.avatar) {
      Avatar& a = *r.avatar;
      a.ID.clear();
      a.UserDataDir.clear();
      a.DebugPort = 0;
      a.Status.clear();
      a.CreatedAt = 0;
    }
    out.push_back(std::move(r));
  }
  return out;
}

}  // namespace pluvara::models
