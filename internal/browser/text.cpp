#include "internal/browser/text.hpp"

#include "internal/browser/utf8.hpp"

namespace pluvara::browser {

namespace {

bool isSpace(char32_t c) {
  switch (c) {
    case U'\t':
    case U'\n':
    case U'\v':
    case U'\f':
    case U'\r':
    case U' ':
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

}  // namespace

std::string trimSpace(std::string_view text) {
  size_t begin = 0;
  while (begin < text.size()) {
    size_t next = begin;
    if (!isSpace(utf8::decode(text, next))) break;
    begin = next;
  }
  size_t end = begin;
  for (size_t i = begin; i < text.size();) {
    bool space = isSpace(utf8::decode(text, i));
    if (!space) end = i;
  }
  return std::string(text.substr(begin, end - begin));
}

}  // namespace pluvara::browser
