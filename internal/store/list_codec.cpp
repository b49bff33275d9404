#include <nlohmann/json.hpp>

#include "internal/store/store.hpp"
#include "internal/util/json_text.hpp"

namespace pluvara::store {

namespace {

bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Appends the UTF-8 form of a code point below U+D800 (the only ones the quick reader decodes).
void appendUtf8(std::string& out, unsigned cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Reads the lists this program writes: ASCII arrays of strings with the usual escapes. Listing
// thousands of avatars decodes two of them per row, and the general parser dominated that cost.
// Returns false for anything else (non-ASCII bytes, surrogate escapes, malformed or other JSON),
// leaving the decision to the general parser so both agree on every input.
bool decodeAsciiList(std::string_view s, std::vector<std::string>& out) {
  std::size_t i = 0;
  auto skipSpace = [&] {
    while (i < s.size() && isSpace(s[i])) ++i;
  };
  skipSpace();
  if (i >= s.size() || s[i] != '[') return false;
  ++i;
  skipSpace();
  if (i < s.size() && s[i] == ']') {
    ++i;
    skipSpace();
    return i == s.size();
  }
  while (true) {
    if (i >= s.size() || s[i] != '"') return false;
    ++i;
    std::string item;
    while (true) {
      if (i >= s.size()) return false;
      const auto c = static_cast<unsigned char>(s[i]);
      if (c == '"') break;
      if (c < 0x20 || c >= 0x80) return false;
      if (c != '\\') {
        const std::size_t start = i;
        while (i < s.size() && s[i] != '"' && s[i] != '\\' &&
               static_cast<unsigned char>(s[i]) >= 0x20 && static_cast<unsigned char>(s[i]) < 0x80)
          ++i;
        item.append(s.data() + start, i - start);
        continue;
      }
      if (++i >= s.size()) return false;
      switch (s[i]) {
        case '"':
          item += '"';
          break;
        case '\\':
          item += '\\';
          break;
        case '/':
          item += '/';
          break;
        case 'b':
          item += '\b';
          break;
        case 'f':
          item += '\f';
          break;
        case 'n':
          item += '\n';
          break;
        case 'r':
          item += '\r';
          break;
        case 't':
          item += '\t';
          break;
        case 'u': {
          if (i + 4 >= s.size()) return false;
          unsigned cp = 0;
          for (std::size_t k = 1; k <= 4; ++k) {
            const int h = hexValue(s[i + k]);
            if (h < 0) return false;
            cp = cp << 4 | static_cast<unsigned>(h);
          }
          if (cp >= 0xD800) return false;
          appendUtf8(item, cp);
          i += 4;
          break;
        }
        default:
          return false;
      }
      ++i;
    }
    ++i;  // the closing quote
    out.push_back(std::move(item));
    skipSpace();
    if (i < s.size() && s[i] == ',') {
      ++i;
      skipSpace();
      continue;
    }
    if (i < s.size() && s[i] == ']') {
      ++i;
      skipSpace();
      return i == s.size();
    }
    return false;
  }
}

}  // namespace

std::string encodeList(const std::vector<std::string>& list) {
  return compactJson(nlohmann::json(list));
}

std::vector<std::string> decodeList(const char* text) {
  if (!text) return {};
  std::vector<std::string> out;
  if (decodeAsciiList(text, out)) return out;
  out.clear();
  auto parsed = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!parsed.is_array()) return {};
  out.reserve(parsed.size());
  for (const auto& item : parsed) {
    if (!item.is_string()) return {};
    out.push_back(item.get<std::string>());
  }
  return out;
}

}  // namespace pluvara::store
