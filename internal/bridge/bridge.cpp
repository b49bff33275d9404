#include "internal/bridge/bridge.hpp"

#include <exception>
#include <map>
#include <thread>
#include <variant>

#include <nlohmann/json.hpp>

#include "app.hpp"
#include "internal/models/json.hpp"
#include "internal/util/json_text.hpp"

namespace pluvara::bridge {

namespace {

using nlohmann::json;
using Value = nlohmann::ordered_json;

// The positional arguments of one call, decoded strictly before the operation runs.
class Args {
 public:
  Args(const std::string& op, const json& list) : op_(op), list_(list) {}

  Result<std::string> text(std::size_t i) const {
    const json& v = list_[i];
    if (v.is_null()) return std::string();
    if (!v.is_string()) return bad(i, "应为文本");
    return v.get<std::string>();
  }

  Result<models::Avatar> avatar(std::size_t i) const {
    const json& v = list_[i];
    if (v.is_null()) return models::Avatar{};
    auto a = models::avatarFromJson(v);
    if (!a) return bad(i, a.error().message);
    return a;
  }

 private:
  std::unexpected<Error> bad(std::size_t i, const std::string& why) const {
    return fail("参数解析失败: " + op_ + " 的第 " + std::to_string(i + 1) + " 个参数" + why);
  }

  const std::string& op_;
  const json& list_;
};

// An operation takes no argument, one text or one avatar.
enum class Kind { None, Text, Avatar };
using Decoded = std::variant<std::monostate, std::string, models::Avatar>;

// Each handler gets its argument decoded already and gives the value's JSON text.
using Handler = Result<std::string> (*)(App&, Decoded&);

struct Operation {
  Kind arg;
  Handler run;
};

Result<std::string> none(const Status& s) {
  if (!s) return std::unexpected(s.error());
  return std::string("null");
}

Result<std::string> text(const std::string& s) {
  return compactJson(Value(s));
}

template <class T>
Result<std::string> value(const Result<T>& r) {
  if (!r) return std::unexpected(r.error());
  if constexpr (std::is_same_v<T, std::string>) {
    return text(*r);
  } else {
    return compactJson(models::toJson(*r));
  }
}

std::string& textOf(Decoded& v) {
  return std::get<std::string>(v);
}
models::Avatar& avatarOf(Decoded& v) {
  return std::get<models::Avatar>(v);
}

const std::map<std::string, Operation, std::less<>>& table() {
  static const std::map<std::string, Operation, std::less<>> ops = {
      {"ListAvatars", {Kind::None, [](App& a, Decoded&) { return a.ListAvatarsJson(); }}},
      {"GetRevision",
       {Kind::None,
        [](App& a, Decoded&) -> Result<std::string> { return std::to_string(a.GetRevision()); }}},
      {"CreateAvatar",
       {Kind::Avatar,
        [](App& a, Decoded& v) { return value(a.CreateAvatar(std::move(avatarOf(v)))); }}},
      {"UpdateAvatar",
       {Kind::Avatar,
        [](App& a, Decoded& v) { return none(a.UpdateAvatar(std::move(avatarOf(v)))); }}},
      {"DeleteAvatar",
       {Kind::Text, [](App& a, Decoded& v) { return none(a.DeleteAvatar(textOf(v))); }}},
      {"StartAvatar",
       {Kind::Text, [](App& a, Decoded& v) { return none(a.StartAvatar(textOf(v))); }}},
      {"StopAvatar",
       {Kind::Text, [](App& a, Decoded& v) { return none(a.StopAvatar(textOf(v))); }}},
      {"ListPlugins", {Kind::None, [](App& a, Decoded&) { return value(a.ListPlugins()); }}},
      {"PickZip", {Kind::None, [](App& a, Decoded&) { return value(a.PickZip()); }}},
      {"ImportPlugin",
       {Kind::Text, [](App& a, Decoded& v) { return value(a.ImportPlugin(textOf(v))); }}},
      {"ImportPluginFromURL",
       {Kind::Text, [](App& a, Decoded& v) { return value(a.ImportPluginFromURL(textOf(v))); }}},
      {"DeletePlugin",
       {Kind::Text, [](App& a, Decoded& v) { return none(a.DeletePlugin(textOf(v))); }}},
      {"GetBrowserMode",
       {Kind::None,
        [](App& a, Decoded&) -> Result<std::string> { return text(a.GetBrowserMode()); }}},
      {"SetBrowserMode",
       {Kind::Text, [](App& a, Decoded& v) { return none(a.SetBrowserMode(textOf(v))); }}},
      {"GetBrowserPath",
       {Kind::None,
        [](App& a, Decoded&) -> Result<std::string> { return text(a.GetBrowserPath()); }}},
      {"SetBrowserPath",
       {Kind::Text, [](App& a, Decoded& v) { return none(a.SetBrowserPath(textOf(v))); }}},
      {"PickBrowserPath",
       {Kind::None, [](App& a, Decoded&) { return value(a.PickBrowserPath()); }}},
      {"DetectBrowser",
       {Kind::None,
        [](App& a, Decoded&) -> Result<std::string> { return text(a.DetectBrowser()); }}},
      {"GetBundledBrowserPath",
       {Kind::None,
        [](App& a, Decoded&) -> Result<std::string> { return text(a.GetBundledBrowserPath()); }}},
      {"DownloadBrowser",
       {Kind::None, [](App& a, Decoded&) { return value(a.DownloadBrowser()); }}},
      {"GetBrowserVersion",
       {Kind::Text, [](App& a, Decoded& v) { return text(a.GetBrowserVersion(textOf(v))); }}},
  };
  return ops;
}

struct Call {
  const Operation* operation;
  Decoded arg;
};

// The name looked up and the arguments decoded strictly, before anything runs.
Result<Call> decodeCall(const std::string& op, const std::string& argsJson) {
  auto it = table().find(op);
  if (it == table().end()) return fail("未知操作: " + op);
  json args = json::parse(argsJson, nullptr, /*allow_exceptions=*/false);
  if (args.is_discarded() || !args.is_array()) {
    return fail("参数解析失败: " + op + " 的参数应为 JSON 数组");
  }
  const Operation& operation = it->second;
  std::size_t arity = operation.arg == Kind::None ? 0 : 1;
  if (args.size() != arity) {
    return fail("参数解析失败: " + op + " 需要 " + std::to_string(arity) + " 个参数，收到 " +
                std::to_string(args.size()) + " 个");
  }
  Call call{&operation, std::monostate{}};
  Args in(op, args);
  if (operation.arg == Kind::Text) {
    auto v = in.text(0);
    if (!v) return std::unexpected(v.error());
    call.arg = std::move(*v);
  } else if (operation.arg == Kind::Avatar) {
    auto v = in.avatar(0);
    if (!v) return std::unexpected(v.error());
    call.arg = std::move(*v);
  }
  return call;
}

}  // namespace

const std::vector<std::string>& Bridge::Operations() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> out;
    for (const auto& [name, op] : table()) out.push_back(name);
    return out;
  }();
  return names;
}

Reply Bridge::CallNow(const std::string& op, const std::string& argsJson) {
  try {
    auto call = decodeCall(op, argsJson);
    if (!call) return {false, call.error().message};
    auto result = call->operation->run(app_, call->arg);
    if (!result) return {false, result.error().message};
    return {true, std::move(*result)};
  } catch (const std::exception& e) {
    return {false, std::string("内部错误: ") + e.what()};
  }
}

Status Bridge::CheckCall(const std::string& op, const std::string& argsJson) {
  try {
    auto call = decodeCall(op, argsJson);
    if (!call) return std::unexpected(call.error());
    return {};
  } catch (const std::exception& e) {
    return fail(std::string("内部错误: ") + e.what());
  }
}

void Bridge::Call(std::string op, std::string argsJson, Settle settle) {
  std::thread([this, op = std::move(op), args = std::move(argsJson),
               settle = std::move(settle)]() mutable {
    settle(CallNow(op, args));
  }).detach();
}

}  // namespace pluvara::bridge
