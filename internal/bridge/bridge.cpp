#include "internal/bridge/bridge.hpp"

#include <exception>
#include <map>
#include <thread>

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

// Each handler gives the value's JSON text.
using Handler = Result<std::string> (*)(App&, const Args&);

struct Operation {
  std::size_t arity;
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
  } else if constexpr (std::is_same_v<T, std::vector<models::Avatar>>) {
    return models::encodeAvatars(*r);
  } else {
    return compactJson(models::toJson(*r));
  }
}

// Decodes the one argument of an operation, then runs it; a decoding failure rejects the call.
template <class F>
Result<std::string> withText(const Args& in, F run) {
  auto v = in.text(0);
  if (!v) return std::unexpected(v.error());
  return run(std::move(*v));
}

template <class F>
Result<std::string> withAvatar(const Args& in, F run) {
  auto v = in.avatar(0);
  if (!v) return std::unexpected(v.error());
  return run(std::move(*v));
}

const std::map<std::string, Operation, std::less<>>& table() {
  static const std::map<std::string, Operation, std::less<>> ops = {
      {"ListAvatars", {0, [](App& a, const Args&) { return value(a.ListAvatars()); }}},
      {"CreateAvatar",
       {1,
        [](App& a, const Args& in) {
          return withAvatar(in,
                            [&](models::Avatar v) { return value(a.CreateAvatar(std::move(v))); });
        }}},
      {"UpdateAvatar",
       {1,
        [](App& a, const Args& in) {
          return withAvatar(in,
                            [&](models::Avatar v) { return none(a.UpdateAvatar(std::move(v))); });
        }}},
      {"DeleteAvatar",
       {1,
        [](App& a, const Args& in) {
          return withText(in, [&](std::string v) { return none(a.DeleteAvatar(v)); });
        }}},
      {"StartAvatar",
       {1,
        [](App& a, const Args& in) {
          return withText(in, [&](std::string v) { return none(a.StartAvatar(v)); });
        }}},
      {"StopAvatar",
       {1,
        [](App& a, const Args& in) {
          return withText(in, [&](std::string v) { return none(a.StopAvatar(v)); });
        }}},
      {"ListPlugins", {0, [](App& a, const Args&) { return value(a.ListPlugins()); }}},
      {"PickZip", {0, [](App& a, const Args&) { return value(a.PickZip()); }}},
      {"ImportPlugin",
       {1,
        [](App& a, const Args& in) {
          return withText(in, [&](std::string v) { return value(a.ImportPlugin(v)); });
        }}},
      {"ImportPluginFromURL",
       {1,
        [](App& a, const Args& in) {
          return withText(in, [&](std::string v) { return value(a.ImportPluginFromURL(v)); });
        }}},
      {"DeletePlugin",
       {1,
        [](App& a, const Args& in) {
          return withText(in, [&](std::string v) { return none(a.DeletePlugin(v)); });
        }}},
      {"GetBrowserMode",
       {0, [](App& a, const Args&) -> Result<std::string> { return text(a.GetBrowserMode()); }}},
      {"SetBrowserMode",
       {1,
        [](App& a, const Args& in) {
          return withText(in, [&](std::string v) { return none(a.SetBrowserMode(v)); });
        }}},
      {"GetBrowserPath",
       {0, [](App& a, const Args&) -> Result<std::string> { return text(a.GetBrowserPath()); }}},
      {"SetBrowserPath",
       {1,
        [](App& a, const Args& in) {
          return withText(in, [&](std::string v) { return none(a.SetBrowserPath(v)); });
        }}},
      {"PickBrowserPath", {0, [](App& a, const Args&) { return value(a.PickBrowserPath()); }}},
      {"DetectBrowser",
       {0, [](App& a, const Args&) -> Result<std::string> { return text(a.DetectBrowser()); }}},
      {"GetBundledBrowserPath",
       {0,
        [](App& a, const Args&) -> Result<std::string> {
          return text(a.GetBundledBrowserPath());
        }}},
      {"DownloadBrowser", {0, [](App& a, const Args&) { return value(a.DownloadBrowser()); }}},
      {"GetBrowserVersion",
       {1,
        [](App& a, const Args& in) {
          return withText(in, [&](std::string v) { return text(a.GetBrowserVersion(v)); });
        }}},
  };
  return ops;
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
  auto it = table().find(op);
  if (it == table().end()) return {false, "未知操作: " + op};
  json args = json::parse(argsJson, nullptr, /*allow_exceptions=*/false);
  if (args.is_discarded() || !args.is_array()) {
    return {false, "参数解析失败: " + op + " 的参数应为 JSON 数组"};
  }
  if (args.size() != it->second.arity) {
    return {false, "参数解析失败: " + op + " 需要 " + std::to_string(it->second.arity) +
                       " 个参数，收到 " + std::to_string(args.size()) + " 个"};
  }
  try {
    auto result = it->second.run(app_, Args(op, args));
    if (!result) return {false, result.error().message};
    return {true, std::move(*result)};
  } catch (const std::exception& e) {
    return {false, std::string("内部错误: ") + e.what()};
  }
}

void Bridge::Call(std::string op, std::string argsJson, Settle settle) {
  std::thread([this, op = std::move(op), args = std::move(argsJson),
               settle = std::move(settle)]() mutable {
    settle(CallNow(op, args));
  }).detach();
}

}  // namespace pluvara::bridge
