/*
 * Decodes a named operation and its JSON argument array against a fixed table, then runs the
 * matching App operation and returns its result as JSON text. decodeCall looks the name up in
 * table(), checks the array length against the kind's arity, and decodes each argument through
 * Args into a Decoded variant. Only after all of that does the handler run, so an ill-typed
 * argument never reaches App. CallNow does this on the calling thread and turns every failure,
 * thrown ones included, into a failed Reply. Call runs CallNow on the worker pool and hands the
 * Reply to settle, and CheckCall only decodes.
 */
#include "internal/bridge/bridge.hpp"

#include <cstdint>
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
  // Holds references to the name and the list, so an Args must not outlive either of them.
  // decodeCall checks the array length before any accessor runs, so every index it passes is in
  // range.
  Args(const std::string& op, const json& list) : op_(op), list_(list) {}

  // A null argument counts as empty text, so [null] given to a Text operation becomes "".
  Result<std::string> text(std::size_t i) const {
    const json& v = list_[i];
    if (v.is_null()) return std::string();
    if (!v.is_string()) return bad(i, "应为文本");
    return v.get<std::string>();
  }

  // Unlike flag, a null is refused here: the value must be given.
  Result<bool> boolean(std::size_t i) const {
    const json& v = list_[i];
    if (!v.is_boolean()) return bad(i, "应为布尔值");
    return v.get<bool>();
  }

  // A null gives an empty list. One non-string item fails the whole argument.
  Result<std::vector<std::string>> texts(std::size_t i) const {
    const json& v = list_[i];
    if (v.is_null()) return std::vector<std::string>();
    if (!v.is_array()) return bad(i, "应为文本数组");
    std::vector<std::string> out;
    out.reserve(v.size());
    for (const json& item : v) {
      if (!item.is_string()) return bad(i, "应为文本数组");
      out.push_back(item.get<std::string>());
    }
    return out;
  }

  // A null reads as false.
  Result<bool> flag(std::size_t i) const {
    const json& v = list_[i];
    if (v.is_null()) return false;
    if (!v.is_boolean()) return bad(i, "应为布尔值");
    return v.get<bool>();
  }

  // Only integral JSON numbers pass, so 8080.0 fails. An unsigned value above INT64_MAX is refused
  // rather than wrapped: 9223372036854775807 passes, 9223372036854775808 fails.
  Result<std::int64_t> integer(std::size_t i) const {
    const json& v = list_[i];
    if (!v.is_number_integer()) return bad(i, "应为整数");
    if (v.is_number_unsigned() && v.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) {
      return bad(i, "应为整数");
    }
    return v.get<std::int64_t>();
  }

  // A null gives an empty list. A failing item is named by its 1-based place in the list, followed
  // by the model's own message.
  Result<std::vector<models::Avatar>> avatars(std::size_t i) const {
    const json& v = list_[i];
    if (v.is_null()) return std::vector<models::Avatar>();
    if (!v.is_array()) return bad(i, "应为镜户数组");
    std::vector<models::Avatar> out;
    out.reserve(v.size());
    for (std::size_t k = 0; k < v.size(); ++k) {
      auto a = models::avatarFromJson(v[k]);
      if (!a) return bad(i, "的第 " + std::to_string(k + 1) + " 条" + a.error().message);
      out.push_back(std::move(*a));
    }
    return out;
  }

  // A null gives a default Avatar.
  Result<models::Avatar> avatar(std::size_t i) const {
    const json& v = list_[i];
    if (v.is_null()) return models::Avatar{};
    auto a = models::avatarFromJson(v);
    if (!a) return bad(i, a.error().message);
    return a;
  }

 private:
  // The position is 1-based, so index 0 reads "第 1 个参数". The message starts with 参数解析失败, which
  // statusOf in routes.cpp answers with 400.
  std::unexpected<Error> bad(std::size_t i, const std::string& why) const {
    return fail("参数解析失败: " + op_ + " 的第 " + std::to_string(i + 1) + " 个参数" + why);
  }

  const std::string& op_;
  const json& list_;
};

// An operation takes no argument, one text, one avatar or a list of them, one boolean, one
// integer, or a list of avatar IDs with a text or a flag.
enum class Kind { None, Text, Avatar, Avatars, Bool, Integer, IdsText, IdsFlag };
// Decoded payload of the two-argument operations: a list of IDs, then a text or a flag.
struct IdsText {
  std::vector<std::string> ids;
  std::string text;
};
struct IdsFlag {
  std::vector<std::string> ids;
  bool flag = false;
};
using Decoded = std::variant<std::monostate, std::string, models::Avatar,
                             std::vector<models::Avatar>, IdsText, IdsFlag, bool, std::int64_t>;

// Every kind except None and the two Ids kinds takes exactly one argument.
std::size_t arityOf(Kind k) {
  switch (k) {
    case Kind::None:
      return 0;
    case Kind::IdsText:
    case Kind::IdsFlag:
      return 2;
    default:
      return 1;
  }
}

// Each handler gets its argument decoded already and gives the value's JSON text.
using Handler = Result<std::string> (*)(App&, Decoded&);

// arg decides which alternative decodeCall stores, and run must read that same one. std::get on
// any other alternative throws, and CallNow reports that as an internal error.
struct Operation {
  Kind arg;
  Handler run;
};

// For operations that return nothing, success becomes the JSON text null.
Result<std::string> none(const Status& s) {
  if (!s) return std::unexpected(s.error());
  return std::string("null");
}

// Returns the text as a quoted, escaped JSON string.
Result<std::string> text(const std::string& s) {
  return compactJson(Value(s));
}

// Strings go through text; every other type goes through models::toJson. Either way an error
// passes through unchanged.
template <class T>
Result<std::string> value(const Result<T>& r) {
  if (!r) return std::unexpected(r.error());
  if constexpr (std::is_same_v<T, std::string>) {
    return text(*r);
  } else {
    return compactJson(models::toJson(*r));
  }
}

// Value is ordered_json, so the keys come out in the order they are set here.
Result<std::string> api(const Result<ApiSettings>& r) {
  if (!r) return std::unexpected(r.error());
  Value j;
  j["enabled"] = r->enabled;
  j["port"] = r->port;
  j["key"] = r->key;
  j["address"] = r->address;
  j["error"] = r->error;
  return compactJson(j);
}

// These throw std::bad_variant_access if the handler's kind does not match the table entry.
std::string& textOf(Decoded& v) {
  return std::get<std::string>(v);
}
models::Avatar& avatarOf(Decoded& v) {
  return std::get<models::Avatar>(v);
}

// The keys come out in the order set: path, imported, failures.
Result<std::string> importReport(const Result<App::ImportReport>& r) {
  if (!r) return std::unexpected(r.error());
  Value j;
  j["path"] = r->path;
  j["imported"] = r->imported;
  j["failures"] = r->failures;
  return compactJson(j);
}

// Answers only the number of avatars created, as bare JSON, not their records.
Result<std::string> createdCount(const Result<std::vector<models::Avatar>>& r) {
  if (!r) return std::unexpected(r.error());
  return std::to_string(r->size());
}

// Built once on first use, and the language makes that first use thread-safe. std::less<> lets
// find take any string type. The map is sorted by name, which also sets the order of Operations.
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
      {"CheckProxy",
       {Kind::Avatar,
        [](App& a, Decoded& v) -> Result<std::string> {
          // The reply carries only the address found and the latency.
          auto found = a.CheckProxy(avatarOf(v));
          if (!found) return std::unexpected(found.error());
          return compactJson(Value{{"ip", found->ip}, {"latencyMs", found->latencyMs}});
        }}},
      {"GetBrowserVersion",
       {Kind::Text, [](App& a, Decoded& v) { return text(a.GetBrowserVersion(textOf(v))); }}},
      {"GetApiSettings", {Kind::None, [](App& a, Decoded&) { return api(a.GetApiSettings()); }}},
      {"SetApiEnabled",
       {Kind::Bool, [](App& a, Decoded& v) { return api(a.SetApiEnabled(std::get<bool>(v))); }}},
      {"SetApiPort",
       {Kind::Integer,
        [](App& a, Decoded& v) { return api(a.SetApiPort(std::get<std::int64_t>(v))); }}},
      {"NewApiKey", {Kind::None, [](App& a, Decoded&) { return api(a.NewApiKey()); }}},
      // Many avatars at once.
      {"CreateAvatars",
       {Kind::Avatars,
        [](App& a, Decoded& v) {
          // The avatars are moved out of the decoded argument, so each call's Decoded is used
          // once.
          return createdCount(a.CreateAvatars(std::move(std::get<std::vector<models::Avatar>>(v))));
        }}},
      {"SetAvatarsGroup",
       {Kind::IdsText,
        [](App& a, Decoded& v) {
          auto& in = std::get<IdsText>(v);
          return none(a.SetAvatarsGroup(in.ids, in.text));
        }}},
      {"GetBulkStartParallel",
       {Kind::None,
        [](App& a, Decoded&) -> Result<std::string> {
          return std::to_string(a.GetBulkStartParallel());
        }}},
      {"ExportAvatars",
       {Kind::IdsFlag,
        [](App& a, Decoded& v) {
          auto& in = std::get<IdsFlag>(v);
          return value(a.ExportAvatars(in.ids, in.flag));
        }}},
      {"ImportAvatars",
       {Kind::None, [](App& a, Decoded&) { return importReport(a.ImportAvatars()); }}},
  };
  return ops;
}

struct Call {
  const Operation* operation;
  Decoded arg;
};

// The name looked up and the arguments decoded strictly, before anything runs.
Result<Call> decodeCall(const std::string& op, const std::string& argsJson) {
  // An unknown name fails before the arguments are even parsed.
  auto it = table().find(op);
  if (it == table().end()) return fail("未知操作: " + op);
  json args = json::parse(argsJson, nullptr, /*allow_exceptions=*/false);
  // Parsing with exceptions off yields a discarded value on malformed text. Anything that is not
  // an array fails, an object included.
  if (args.is_discarded() || !args.is_array()) {
    return fail("参数解析失败: " + op + " 的参数应为 JSON 数组");
  }
  const Operation& operation = it->second;
  std::size_t arity = arityOf(operation.arg);
  // The count must match exactly. ["a","b"] sent to DeleteAvatar fails with "需要 1 个参数，收到 2 个".
  if (args.size() != arity) {
    return fail("参数解析失败: " + op + " 需要 " + std::to_string(arity) + " 个参数，收到 " +
                std::to_string(args.size()) + " 个");
  }
  // Starts as monostate, which the None kinds keep.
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
  } else if (operation.arg == Kind::Bool) {
    auto v = in.boolean(0);
    if (!v) return std::unexpected(v.error());
    call.arg = *v;
  } else if (operation.arg == Kind::Integer) {
    auto v = in.integer(0);
    if (!v) return std::unexpected(v.error());
    call.arg = *v;
  } else if (operation.arg == Kind::Avatars) {
    auto v = in.avatars(0);
    if (!v) return std::unexpected(v.error());
    call.arg = std::move(*v);
  } else if (operation.arg == Kind::IdsText) {
    auto ids = in.texts(0);
    if (!ids) return std::unexpected(ids.error());
    auto t = in.text(1);
    if (!t) return std::unexpected(t.error());
    call.arg = IdsText{std::move(*ids), std::move(*t)};
  } else if (operation.arg == Kind::IdsFlag) {
    auto ids = in.texts(0);
    if (!ids) return std::unexpected(ids.error());
    auto f = in.flag(1);
    if (!f) return std::unexpected(f.error());
    call.arg = IdsFlag{std::move(*ids), *f};
  }
  return call;
}

}  // namespace

const std::vector<std::string>& Bridge::Operations() {
  // The list is built once, in the table's name order.
  static const std::vector<std::string> names = [] {
    std::vector<std::string> out;
    for (const auto& [name, op] : table()) out.push_back(name);
    return out;
  }();
  return names;
}

// Any exception, from decoding, from the variant access or from App, becomes a failed Reply
// prefixed 内部错误 instead of escaping.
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

// Runs only the decoding, with no App call. routes.cpp uses it to check a request body with the
// bridge's own words.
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
  // The task captures this, so the Bridge must outlive every queued call. settle runs on a worker
  // thread, not on the caller's.
  workers_.submit([this, op = std::move(op), args = std::move(argsJson),
                   settle = std::move(settle)]() mutable { settle(CallNow(op, args)); });
}

}  // namespace pluvara::bridge
