#pragma once
// What a browser that died during its launch said last, for the user to read.

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace pluvara::browser {

// The last one or two non-blank lines of the text, without Chromium's "[pid:tid:time:LEVEL:
// file(line)] " prefix, joined by a space and cut to at most maxChars code points (an ellipsis
// marks the cut). The empty text when no line says anything.
std::string lastWords(std::string_view text, std::size_t maxChars = 300);

// lastWords of the end of the file; the empty text when it cannot be read.
std::string lastWordsOfFile(const std::filesystem::path& file, std::size_t maxChars = 300);

}  // namespace pluvara::browser
