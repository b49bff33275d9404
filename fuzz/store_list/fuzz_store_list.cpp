// The text lists the store keeps in a column: decoding any bytes never crashes and agrees with
// the general JSON parser (an array of strings, else nothing), whatever it decodes encodes back
// to the same list, and any list survives encoding and decoding (text that
// is not UTF-8 is replaced, so only its length is kept). The encoded text carries no raw
// <, >, & and no NUL, which would cut the column short.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "internal/store/store.hpp"

using namespace pluvara;

namespace {

[[noreturn]] void die(const std::string& why, const std::string& input) {
  std::fprintf(stderr, "fuzz_store_list: %s\ninput: %s\n", why.c_str(), input.c_str());
  std::abort();
}

bool isUtf8(const std::string& s) {
  try {
    (void)nlohmann::json(s).dump();
    return true;
  } catch (const nlohmann::json::type_error&) {
    return false;
  }
}

// What the general parser makes of the text: the array's strings, or nothing.
std::vector<std::string> reference(const char* text) {
  auto parsed = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!parsed.is_array()) return {};
  std::vector<std::string> out;
  for (const auto& item : parsed) {
    if (!item.is_string()) return {};
    out.push_back(item.get<std::string>());
  }
  return out;
}

void roundTrip(const std::vector<std::string>& list, const std::string& input) {
  std::string encoded = store::encodeList(list);
  if (encoded.find_first_of(std::string("<>&\0", 4)) != std::string::npos)
    die("encoded list holds a raw <, >, & or NUL: " + encoded, input);
  auto back = store::decodeList(encoded.c_str());
  if (back.size() != list.size()) die("round trip changed the length: " + encoded, input);
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (isUtf8(list[i]) ? back[i] != list[i] : !isUtf8(back[i]))
      die("round trip changed item " + std::to_string(i) + ": " + encoded, input);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  // The column text as SQLite hands it over: NUL-terminated, so the bytes before the first NUL.
  auto decoded = store::decodeList(input.c_str());
  if (decoded != reference(input.c_str())) die("decoded differently from the JSON parser", input);
  for (const auto& item : decoded) {
    if (!isUtf8(item)) die("decoded an item that is not UTF-8", input);
  }
  roundTrip(decoded, input);

  // A list of the NUL-separated pieces of the input.
  std::vector<std::string> pieces;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= input.size(); ++i) {
    if (i == input.size() || input[i] == '\0') {
      pieces.push_back(input.substr(start, i - start));
      start = i + 1;
    }
  }
  if (size == 0) pieces.clear();
  roundTrip(pieces, input);
  return 0;
}
