#pragma once
// The text that crosses between the page and the shell: calls in, events out. Free of GTK.

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "internal/util/error.hpp"

namespace pluvara::shell {

// The page posts {op: "<Name>", args: [...]}; args may be left out when there are none.
struct CallMessage {
  std::string op;
  std::string argsJson;  // always a JSON array
};

// The op the page sends once it listens for events; it never reaches the core.
inline constexpr std::string_view kReadyOp = "__ready";

Result<CallMessage> parseCallMessage(std::string_view json);

// Script that hands one event to the page's listeners: window.__pluvaraEmit(name, args).
std::string emitScript(std::string_view event, const nlohmann::json& args);

// A file-dialog pattern that matches without regard to case: "*.zip" -> "*.[zZ][iI][pP]".
std::string caselessPattern(std::string_view pattern);

}  // namespace pluvara::shell
