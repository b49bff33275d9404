#include "internal/util/json_text.hpp"

#include <array>
#include <cstdint>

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

// Bytes that may start something to escape: controls, quote, backslash, <, >, & and the lead
// byte of U+2028 and U+2029.
constexpr auto kSpecial = [] {
  std::array<bool, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[c] = true;
  for (unsigned char c : {0x22, 0x5C, 0x3C, 0x3E, 0x26, 0xE2}) t[c] = true;
  return t;
}();

bool validUtf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t len;
    std::uint32_t cp;
    if ((c & 0xE0) == 0xC0) {
      len = 2;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4;
      cp = c & 0x07;
    } else {
      return false;
    }
    if (i + len > s.size()) return false;
    for (std::size_t k = 1; k < len; ++k) {
      auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
    if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) ||
        (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) {
      return false;
    }
    i += len;
  }
  return true;
}

}  // namespace

void appendJsonString(std::string& out, std::string_view s) {
  // Most values (IDs, hosts, URLs, user agents) are plain ASCII: one pass, one copy.
  std::size_t plain = 0;
  while (plain < s.size() && static_cast<unsigned char>(s[plain]) < 0x80 &&
         !kSpecial[static_cast<unsigned char>(s[plain])])
    ++plain;
  if (plain == s.size()) {
    out += '"';
    out.append(s);
    out += '"';
    return;
  }
  if (!validUtf8(s)) {
    out += compactJson(nlohmann::json(std::string(s)));
    return;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  std::size_t run = 0;  // start of the stretch that needs no escaping
  auto flush = [&](std::size_t i) { out.append(s.data() + run, i - run); };
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    const auto u = static_cast<unsigned char>(c);
    if (!kSpecial[u]) continue;
    const bool lineSep = c == '\xE2' && i + 2 < s.size() && s[i + 1] == '\x80' &&
                         (s[i + 2] == '\xA8' || s[i + 2] == '\xA9');
    if (c == '\xE2' && !lineSep) continue;
    flush(i);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '<':
        out += "\\u003c";
        break;
      case '>':
        out += "\\u003e";
        break;
      case '&':
        out += "\\u0026";
        break;
      default:
        if (lineSep) {
          out += s[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
          i += 2;
        } else {
          out += "\\u00";
          out += kHex[(u >> 4) & 0xF];
          out += kHex[u & 0xF];
        }
    }
    run = i + 1;
  }
  flush(s.size());
  out += '"';
}

std::string compactJson(const nlohmann::json& j) {
  return escapeHtml(j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

std::string compactJson(const nlohmann::ordered_json& j) {
  return escapeHtml(j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

}  // namespace pluvara
