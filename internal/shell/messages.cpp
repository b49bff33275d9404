#include "internal/shell/messages.hpp"

#include <cctype>

#include "internal/util/json_text.hpp"

namespace pluvara::shell {

Result<CallMessage> parseCallMessage(std::string_view json) {
  const auto body = nlohmann::json::parse(json, nullptr, /*allow_exceptions=*/false);
  if (!body.is_object()) return fail("无效的调用: 消息不是对象");
  const auto op = body.find("op");
  if (op == body.end() || !op->is_string() || op->get_ref<const std::string&>().empty()) {
    return fail("无效的调用: 缺少操作名");
  }
  const auto args = body.find("args");
  if (args != body.end() && !args->is_array() && !args->is_null()) {
    return fail("无效的调用: 参数不是数组");
  }
  CallMessage call{op->get<std::string>(), "[]"};
  if (args != body.end() && args->is_array()) call.argsJson = args->dump();
  return call;
}

std::string emitScript(std::string_view event, const nlohmann::json& args) {
  // compactJson escapes U+2028/U+2029 and '<', so the text is a safe script literal.
  std::string script = "window.__pluvaraEmit && window.__pluvaraEmit(";
  script += compactJson(nlohmann::json(std::string(event)));
  script += ", ";
  script += compactJson(args);
  script += ");";
  return script;
}

std::string caselessPattern(std::string_view pattern) {
  std::string out;
  bool inClass = false;  // inside an existing [...] the author already chose the letters
  for (const char ch : pattern) {
    const auto c = static_cast<unsigned char>(ch);
    if (ch == '[') inClass = true;
    if (ch == ']') inClass = false;
    if (!inClass && std::isalpha(c) && c < 0x80) {
      out += '[';
      out += static_cast<char>(std::tolower(c));
      out += static_cast<char>(std::toupper(c));
      out += ']';
    } else {
      out += ch;
    }
  }
  return out;
}

}  // namespace pluvara::shell
