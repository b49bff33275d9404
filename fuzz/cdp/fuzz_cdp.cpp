// Feeds arbitrary text to the DevTools client's message sorting and to its ws:// address
// parsing: neither crashes, a message is an answer exactly when it is an object with an integer
// id, an event when it instead has a text method, and a parsed address reads the same when it
// is written out again.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <nlohmann/json.hpp>

#include "internal/platform/cdp_message.hpp"

using namespace pluvara::platform::cdp;
using json = nlohmann::json;

namespace {

[[noreturn]] void die(const std::string& why, const std::string& input) {
  std::fprintf(stderr, "fuzz_cdp: %s\ninput: %s\n", why.c_str(), input.c_str());
  std::abort();
}

void checkMessage(const std::string& text) {
  Message m = classifyMessage(text);
  json j = json::parse(text, nullptr, false);
  bool object = j.is_object();
  bool answer = object && j.contains("id") && j["id"].is_number_integer();
  bool event = object && !answer && j.contains("method") && j["method"].is_string();
  if (answer != std::holds_alternative<Answer>(m) || event != std::holds_alternative<Event>(m))
    die("sorted into the wrong kind", text);
  if (auto* a = std::get_if<Answer>(&m)) {
    if (a->id != j["id"].get<std::int64_t>()) die("answer id changed", text);
    if (j.contains("error") == a->result.has_value()) die("error and result mixed up", text);
    if (a->result) (void)a->result->dump();
  }
  if (auto* e = std::get_if<Event>(&m)) {
    if (e->method != j["method"].get<std::string>()) die("event method changed", text);
    (void)e->params.dump();
  }
}

void checkAddress(const std::string& text) {
  auto a = parseWsUrl(text);
  if (!a) return;
  if (a->host.empty() || a->port.empty() || !a->target.starts_with("/"))
    die("address with an empty part", text);
  auto b = parseWsUrl("ws://[" + a->host + "]:" + a->port + a->target);
  if (!b || b->host != a->host || b->port != a->port || b->target != a->target)
    die("address reads differently when written out again", text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  checkMessage(text);
  checkAddress(text);
  return 0;
}
