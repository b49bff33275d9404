#include "internal/browser/launch_log.hpp"

#include <fstream>
#include <vector>

#include "internal/browser/text.hpp"
#include "internal/browser/utf8.hpp"

namespace pluvara::browser {

namespace {

// Only the end of a long log can hold the last words.
constexpr std::streamoff kTail = 64 * 1024;

// Chromium's log lines start with "[1234:1234:0101/120000.123456:ERROR:file.cc(42)] ".
std::string_view withoutLogPrefix(std::string_view line) {
  if (!line.starts_with('[')) return line;
  auto close = line.find("] ");
  if (close == std::string_view::npos) return line;
  std::string_view inside = line.substr(1, close - 1);
  // The prefix holds colons and digits before its level; a bracketed sentence does not.
  if (inside.find(':') == std::string_view::npos || inside.find(' ') != std::string_view::npos)
    return line;
  return line.substr(close + 2);
}

std::string cut(std::string text, std::size_t maxChars) {
  std::size_t i = 0;
  for (std::size_t count = 0; i < text.size(); ++count) {
    if (count == maxChars) {
      text.resize(i);
      return text + "…";
    }
    (void)utf8::decode(text, i);
  }
  return text;
}

}  // namespace

std::string lastWords(std::string_view text, std::size_t maxChars) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start <= text.size()) {
    auto end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string line = trimSpace(withoutLogPrefix(trimSpace(text.substr(start, end - start))));
    if (!line.empty()) lines.push_back(std::move(line));
    start = end + 1;
  }
  if (lines.empty()) return "";
  std::string out = lines.back();
  if (lines.size() >= 2) out = lines[lines.size() - 2] + " " + out;
  return cut(std::move(out), maxChars);
}

std::string lastWordsOfFile(const std::filesystem::path& file, std::size_t maxChars) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return "";
  in.seekg(0, std::ios::end);
  const std::streamoff size = in.tellg();
  if (size < 0) return "";
  const std::streamoff from = size > kTail ? size - kTail : 0;
  in.seekg(from);
  std::string text(static_cast<std::size_t>(size - from), '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<std::size_t>(in.gcount()));
  // A tail that starts mid-line would show half a line.
  if (from > 0) {
    auto nl = text.find('\n');
    text.erase(0, nl == std::string::npos ? text.size() : nl + 1);
  }
  return lastWords(text, maxChars);
}

}  // namespace pluvara::browser
