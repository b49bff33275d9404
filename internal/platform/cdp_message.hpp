#pragma once
// What the DevTools client makes of the text it reads: the ws:// address it dials, and each
// message from the browser sorted into an answer to a command or an event.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "internal/platform/cdp.hpp"
#include "internal/util/error.hpp"

namespace pluvara::platform::cdp {

struct WsAddress {
  std::string host;  // without the brackets of an IPv6 literal
  std::string port;
  std::string target;
};

// "ws://host[:port][/target]"; the port is 80 and the target "/" when absent.
std::optional<WsAddress> parseWsUrl(std::string_view url);

// The answer to the command with this id: its "result" (an empty object when absent), or the
// protocol error's message.
struct Answer {
  std::int64_t id = 0;
  Result<nlohmann::json> result;
};

// Text that is not a JSON object, or neither carries an integer id nor a text method, is
// nothing the client acts on (std::monostate).
using Message = std::variant<std::monostate, Answer, Event>;
Message classifyMessage(std::string_view text);

}  // namespace pluvara::platform::cdp
