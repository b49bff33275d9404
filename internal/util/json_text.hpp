#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace pluvara {

// Compact JSON text with <, >, &, U+2028 and U+2029 written as \u escapes, so the text is safe
// inside HTML and script. Invalid UTF-8 is replaced rather than thrown on.
std::string compactJson(const nlohmann::json& j);
std::string compactJson(const nlohmann::ordered_json& j);

}  // namespace pluvara
