#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace pluvara {

// Compact JSON text with <, >, &, U+2028 and U+2029 written as \u escapes, so the text is safe
// inside HTML and script. Invalid UTF-8 is replaced rather than thrown on.
std::string compactJson(const nlohmann::json& j);
std::string compactJson(const nlohmann::ordered_json& j);

// Appends s as a JSON string literal escaped exactly as compactJson escapes it, without building
// a JSON value first: the avatar list is the hottest thing the page asks for.
void appendJsonString(std::string& out, std::string_view s);

}  // namespace pluvara
