#include <nlohmann/json.hpp>

#include "internal/store/store.hpp"
#include "internal/util/json_text.hpp"

namespace pluvara::store {

std::string encodeList(const std::vector<std::string>& list) {
  return compactJson(nlohmann::json(list));
}

std::vector<std::string> decodeList(const char* text) {
  if (!text) return {};
  auto parsed = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!parsed.is_array()) return {};
  std::vector<std::string> out;
  out.reserve(parsed.size());
  for (const auto& item : parsed) {
    if (!item.is_string()) return {};
    out.push_back(item.get<std::string>());
  }
  return out;
}

}  // namespace pluvara::store
