#pragma once
// The avatar file that export writes and import reads: a JSON array of records that carry what
// a user set up, never what belongs to one installation (ID, profile directory, port, status,
// creation time).

#include <string>
#include <string_view>
#include <vector>

#include "internal/models/avatar.hpp"
#include "internal/util/error.hpp"

namespace pluvara::models {

// Proxy passwords go into the file only when the user asked for them.
std::string encodeAvatarFile(const std::vector<Avatar>& list, bool withPasswords);

// One record of an import, numbered from 1 as the user counts: the avatar, or why it was left out.
struct FileRecord {
  std::size_t position = 0;
  Result<Avatar> avatar;
};

// Fails only when the text as a whole is not such a file; a bad record is reported in its place.
// Keys the records do not know are ignored; keys that belong to an installation are dropped.
Result<std::vector<FileRecord>> decodeAvatarFile(std::string_view text);

}  // namespace pluvara::models
