// Feeds an operation name and argument text (the input's first line, then the rest) to the
// bridge's call decoding, which runs nothing: it never crashes, refuses only with the texts the
// page is promised ("未知操作: …" for a name not in the table, "参数解析失败: …" otherwise), and
// an avatar it accepts is written to JSON and read back unchanged, by both of the list's writers.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "internal/bridge/bridge.hpp"
#include "internal/models/json.hpp"
#include "internal/util/json_text.hpp"

using namespace pluvara;

namespace {

[[noreturn]] void die(const std::string& why, const std::string& input) {
  std::fprintf(stderr, "fuzz_bridge: %s\ninput: %s\n", why.c_str(), input.c_str());
  std::abort();
}

bool startsWith(const std::string& s, const std::string& prefix) {
  return s.rfind(prefix, 0) == 0;
}

void checkAvatar(const nlohmann::json& arg, const std::string& input) {
  auto a = models::avatarFromJson(arg);
  if (!a) die("accepted an avatar that does not decode: " + a.error().message, input);
  std::string written = compactJson(models::toJson(*a));
  auto reparsed = nlohmann::json::parse(written, nullptr, false);
  if (reparsed.is_discarded()) die("avatar written as invalid JSON: " + written, input);
  auto back = models::avatarFromJson(reparsed);
  if (!back || !(*back == *a)) die("avatar changed on the way back: " + written, input);
  std::vector<models::Avatar> list{*a, *a};
  if (models::encodeAvatars(list) != compactJson(models::toJson(list)))
    die("the list writers disagree: " + models::encodeAvatars(list), input);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  auto newline = input.find('\n');
  std::string op = input.substr(0, newline);
  std::string args = newline == std::string::npos ? "" : input.substr(newline + 1);

  const auto& names = bridge::Bridge::Operations();
  bool known = std::find(names.begin(), names.end(), op) != names.end();
  auto checked = bridge::Bridge::CheckCall(op, args);
  if (!checked) {
    const std::string& message = checked.error().message;
    if (known ? !startsWith(message, "参数解析失败: " + op + " ") : message != "未知操作: " + op) {
      die("unexpected refusal: " + message, input);
    }
    return 0;
  }
  if (!known) die("ran an operation not in the table", input);
  auto list = nlohmann::json::parse(args);  // accepted, so it is a JSON array
  if ((op == "CreateAvatar" || op == "UpdateAvatar") && !list.at(0).is_null())
    checkAvatar(list.at(0), input);
  return 0;
}
