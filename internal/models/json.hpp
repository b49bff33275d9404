#pragma once
// The records' wire form: keys in field order, lists always arrays, strict types on decoding.

#include <nlohmann/json.hpp>

#include "internal/models/avatar.hpp"
#include "internal/models/plugin.hpp"
#include "internal/util/error.hpp"

namespace pluvara::models {

nlohmann::ordered_json toJson(const Avatar& a);
nlohmann::ordered_json toJson(const Plugin& p);
nlohmann::ordered_json toJson(const std::vector<Avatar>& list);
nlohmann::ordered_json toJson(const std::vector<Plugin>& list);

// The same text compactJson(toJson(list)) gives, written directly.
std::string encodeAvatars(const std::vector<Avatar>& list);
// Appends compactJson(toJson(a)); a list is "[" + records joined by "," + "]".
void appendAvatarJson(std::string& out, const Avatar& a);

// The record for readers that may not see the proxy password: "proxyPass" empty and
// "proxyPasswordSet" last, instead of "proxyPasswordUnreadable".
nlohmann::ordered_json toJsonWithoutPassword(const Avatar& a, bool passwordSet);
void appendAvatarJsonWithoutPassword(std::string& out, Avatar a, bool passwordSet);

// Missing or null keys leave the zero value; unknown keys are dropped; a value of the wrong
// JSON type (a fraction where an integer belongs) is an error naming the key.
Result<Avatar> avatarFromJson(const nlohmann::json& j);
Result<Plugin> pluginFromJson(const nlohmann::json& j);

}  // namespace pluvara::models
