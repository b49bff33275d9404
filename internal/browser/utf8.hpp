#pragma once

#include <string_view>

namespace pluvara::browser::utf8 {

inline constexpr char32_t kInvalid = 0xFFFFFFFF;

// The code point at text[i], advancing i past it; kInvalid (advancing one byte) for a byte that
// starts no well-formed sequence.
inline char32_t decode(std::string_view text, size_t& i) {
  auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  unsigned char b = byte(i);
  if (b < 0x80) {
    ++i;
    return b;
  }
  int len = b >= 0xF0 && b <= 0xF4 ? 4 : b >= 0xE0 ? 3 : b >= 0xC2 && b < 0xE0 ? 2 : 0;
  if (b >= 0xF5) len = 0;
  if (len == 0 || i + len > text.size()) {
    ++i;
    return kInvalid;
  }
  char32_t c = b & (0xFF >> (len + 1));
  for (int k = 1; k < len; ++k) {
    unsigned char cont = byte(i + k);
    if ((cont & 0xC0) != 0x80) {
      ++i;
      return kInvalid;
    }
    c = (c << 6) | (cont & 0x3F);
  }
  bool overlong = (len == 3 && c < 0x800) || (len == 4 && c < 0x10000);
  if (overlong || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
    ++i;
    return kInvalid;
  }
  i += len;
  return c;
}

}  // namespace pluvara::browser::utf8
