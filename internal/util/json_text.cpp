#include "internal/util/json_text.hpp"

namespace pluvara {

namespace {

// Those characters can only occur inside JSON strings, so replacing them in the text is exact.
std::string escapeHtml(const std::string& text) {
  std::string out;
  out.reserve(text.size() + 16);
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '<') {
      out += "\\u003c";
    } else if (c == '>') {
      out += "\\u003e";
    } else if (c == '&') {
      out += "\\u0026";
    } else if (c == '\xE2' && i + 2 < text.size() && text[i + 1] == '\x80' &&
               (text[i + 2] == '\xA8' || text[i + 2] == '\xA9')) {
      out += text[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

std::string compactJson(const nlohmann::json& j) {
  return escapeHtml(j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

std::string compactJson(const nlohmann::ordered_json& j) {
  return escapeHtml(j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

}  // namespace pluvara
