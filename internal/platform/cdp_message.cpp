#include "internal/platform/cdp_message.hpp"

#include <utility>
#include <vector>

namespace pluvara::platform::cdp {

using json = nlohmann::json;

namespace {

// Writing a value out recurses once per level of nesting, so an error value is written out only
// when it nests no deeper than this; the reader thread's stack must survive any message.
constexpr std::size_t kMaxShownDepth = 64;

bool shallow(const json& root) {
  std::vector<std::pair<const json*, std::size_t>> todo{{&root, 1}};
  while (!todo.empty()) {
    auto [v, depth] = todo.back();
    todo.pop_back();
    if (!v->is_structured()) continue;
    if (depth > kMaxShownDepth) return false;
    for (const auto& child : *v) todo.emplace_back(&child, depth + 1);
  }
  return true;
}

}  // namespace

std::optional<WsAddress> parseWsUrl(std::string_view url) {
  constexpr std::string_view scheme = "ws://";
  if (!url.starts_with(scheme)) return std::nullopt;
  url.remove_prefix(scheme.size());
  auto slash = url.find('/');
  std::string_view authority = url.substr(0, slash);
  WsAddress a;
  a.target = slash == std::string_view::npos ? "/" : std::string(url.substr(slash));
  auto colon = authority.rfind(':');
  if (colon == std::string_view::npos) {
    a.host = std::string(authority);
    a.port = "80";
  } else {
    a.host = std::string(authority.substr(0, colon));
    a.port = std::string(authority.substr(colon + 1));
  }
  if (a.host.size() > 2 && a.host.front() == '[' && a.host.back() == ']')
    a.host = a.host.substr(1, a.host.size() - 2);
  if (a.host.empty() || a.port.empty()) return std::nullopt;
  return a;
}

Message classifyMessage(std::string_view text) {
  json msg = json::parse(text, nullptr, false);
  if (!msg.is_object()) return {};
  auto id = msg.find("id");
  if (id != msg.end() && id->is_number_integer()) {
    Answer answer;
    answer.id = id->get<std::int64_t>();
    auto err = msg.find("error");
    if (err != msg.end()) {
      std::string message;
      if (err->is_object() && err->contains("message") && (*err)["message"].is_string()) {
        message = (*err)["message"].get<std::string>();
      } else if (shallow(*err)) {
        message = err->dump();
      } else {
        message = "devtools: error nested too deeply to show";
      }
      answer.result = fail(message);
    } else {
      auto res = msg.find("result");
      answer.result = res != msg.end() ? std::move(*res) : json::object();
    }
    return answer;
  }
  auto method = msg.find("method");
  if (method == msg.end() || !method->is_string()) return {};
  Event ev;
  ev.method = method->get<std::string>();
  if (auto params = msg.find("params"); params != msg.end()) ev.params = std::move(*params);
  if (auto sid = msg.find("sessionId"); sid != msg.end() && sid->is_string())
    ev.sessionId = sid->get<std::string>();
  return ev;
}

}  // namespace pluvara::platform::cdp
