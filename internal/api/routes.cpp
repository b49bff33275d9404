#include "internal/api/routes.hpp"

#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

#include "app.hpp"
#include "internal/bridge/bridge.hpp"
#include "internal/models/json.hpp"
#include "internal/util/json_text.hpp"
#include "pluvara_version.hpp"

namespace pluvara::api {

namespace {

using nlohmann::json;
using Value = nlohmann::ordered_json;

constexpr const char* kNotRunning = "镜户未在运行";

// The status a failure of an App operation gets, read from its text: the operations give
// texts, not codes, and these are the ones the page already shows.
int statusOf(const std::string& text) {
  if (text == "镜户不存在") return 404;
  if (text.find("已在运行") != std::string::npos || text == kNotRunning) return 409;
  if (text == "名称不能为空" || text.starts_with("参数解析失败")) return 400;
  return 500;
}

Answer failure(const Error& e) {
  return errorAnswer(statusOf(e.message), e.message);
}

Answer ok(const Value& j, int status = 200) {
  return {status, compactJson(j)};
}

Value publicRecord(const models::Avatar& a) {
  // A password that cannot be opened is still stored, so it counts as set.
  return models::toJsonWithoutPassword(a, !a.ProxyPass.empty() || a.ProxyPassUnreadable);
}

// The fields a client may change: the record's own (id, profile, port, status, creation time)
// stay the core's.
bool writable(const std::string& key) {
  static const char* const kFixed[] = {"id",     "userDataDir", "debugPort",
                                       "status", "createdAt",   "proxyPasswordUnreadable"};
  for (const char* fixed : kFixed)
    if (key == fixed) return false;
  return true;
}

// The body as one JSON object, checked the way the bridge checks the argument of op, so a wrong
// type gets the bridge's own words.
Result<json> objectBody(const std::string& op, const std::string& body) {
  json j = json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (j.is_discarded()) return fail("请求体不是有效的 JSON");
  if (!j.is_object()) return fail("参数解析失败: 请求体应为 JSON 对象");
  if (auto ok = bridge::Bridge::CheckCall(op, "[" + body + "]"); !ok) {
    return std::unexpected(ok.error());
  }
  return j;
}

Answer listAvatars(App& app) {
  auto text = app.ListAvatarsJsonWithoutPasswords();
  if (!text) return failure(text.error());
  return {200, std::move(*text)};
}

Answer getAvatar(App& app, const std::string& id) {
  auto a = app.GetAvatar(id);
  if (!a) return failure(a.error());
  return ok(publicRecord(*a));
}

Answer createAvatar(App& app, const std::string& body) {
  auto j = objectBody("CreateAvatar", body);
  if (!j) return errorAnswer(400, j.error().message);
  auto a = models::avatarFromJson(*j);
  if (!a) return errorAnswer(400, a.error().message);
  auto created = app.CreateAvatar(std::move(*a));
  if (!created) return failure(created.error());
  return ok(publicRecord(*created), 201);
}

Answer patchAvatar(App& app, const std::string& id, const std::string& body) {
  auto sent = objectBody("UpdateAvatar", body);
  if (!sent) return errorAnswer(400, sent.error().message);
  auto stored = app.GetAvatar(id);
  if (!stored) return failure(stored.error());
  // Only the keys sent change: the stored record with them laid over it.
  json merged = models::toJson(*stored);
  for (const auto& [key, value] : sent->items()) {
    if (merged.contains(key) && writable(key)) merged[key] = value;
  }
  auto a = models::avatarFromJson(merged);
  if (!a) return errorAnswer(400, a.error().message);
  a->ID = id;
  if (auto ok = app.UpdateAvatar(std::move(*a)); !ok) return failure(ok.error());
  return getAvatar(app, id);
}

Answer deleteAvatar(App& app, const std::string& id) {
  if (auto a = app.GetAvatar(id); !a) return failure(a.error());
  if (auto ok = app.DeleteAvatar(id); !ok) return failure(ok.error());
  return ok(Value{{"id", id}});
}

Answer startAvatar(App& app, const std::string& id) {
  if (auto ok = app.StartAvatar(id); !ok) return failure(ok.error());
  // A stop may come between the start and this look; then there is no browser to hand out.
  auto endpoint = app.BrowserEndpointOf(id);
  if (!endpoint) return errorAnswer(409, kNotRunning);
  return ok(
      Value{{"id", id}, {"debugPort", endpoint->port}, {"webSocketDebuggerUrl", endpoint->wsURL}});
}

Answer stopAvatar(App& app, const std::string& id) {
  auto a = app.GetAvatar(id);
  if (!a) return failure(a.error());
  // The page's stop also settles a status left over from a browser that ended unseen; a script
  // asking to stop what does not run is told so.
  if (a->Status != "running" && !app.BrowserActive(id)) return errorAnswer(409, kNotRunning);
  if (auto ok = app.StopAvatar(id); !ok) return failure(ok.error());
  return ok(Value{{"id", id}, {"status", "stopped"}});
}

Answer avatarStatus(App& app, const std::string& id) {
  auto a = app.GetAvatar(id);
  if (!a) return failure(a.error());
  Value j{{"id", id}, {"status", a->Status}, {"debugPort", a->DebugPort}};
  if (auto endpoint = app.BrowserEndpointOf(id)) j["webSocketDebuggerUrl"] = endpoint->wsURL;
  return ok(j);
}

Answer listPlugins(App& app) {
  auto list = app.ListPlugins();
  if (!list) return failure(list.error());
  return ok(models::toJson(*list));
}

// "/a/b/c" -> {"a", "b", "c"}; an empty segment (a doubled or trailing slash) is kept, so it
// matches no route.
std::vector<std::string> segments(std::string_view path) {
  std::vector<std::string> out;
  while (!path.empty()) {
    path.remove_prefix(1);  // the slash
    auto next = path.find('/');
    out.emplace_back(path.substr(0, next));
    if (next == std::string_view::npos) break;
    path.remove_prefix(next);
  }
  return out;
}

}  // namespace

Answer errorAnswer(int status, const std::string& text) {
  return {status, compactJson(Value{{"error", text}})};
}

bool isOpen(std::string_view method, std::string_view path) {
  return method == "GET" && path == "/api/v1/health";
}

Answer handle(App& app, std::string_view method, std::string_view path, const std::string& body) {
  const Answer notFound = errorAnswer(404, "未知的接口地址");
  const Answer wrongMethod = errorAnswer(405, "此地址不支持该请求方法");
  if (!path.starts_with(kPrefix)) return notFound;
  auto parts = segments(path.substr(kPrefix.size()));
  const bool get = method == "GET", post = method == "POST";

  if (parts.size() == 1 && parts[0] == "health") {
    return get ? ok(Value{{"version", kVersion}}) : wrongMethod;
  }
  if (parts.size() == 1 && parts[0] == "plugins") return get ? listPlugins(app) : wrongMethod;
  if (parts.empty() || parts[0] != "avatars") return notFound;
  if (parts.size() == 1) {
    if (get) return listAvatars(app);
    if (post) return createAvatar(app, body);
    return wrongMethod;
  }
  const std::string& id = parts[1];
  if (id.empty()) return notFound;
  if (parts.size() == 2) {
    if (get) return getAvatar(app, id);
    if (method == "PATCH") return patchAvatar(app, id, body);
    if (method == "DELETE") return deleteAvatar(app, id);
    return wrongMethod;
  }
  if (parts.size() != 3) return notFound;
  if (parts[2] == "start") return post ? startAvatar(app, id) : wrongMethod;
  if (parts[2] == "stop") return post ? stopAvatar(app, id) : wrongMethod;
  if (parts[2] == "status") return get ? avatarStatus(app, id) : wrongMethod;
  return notFound;
}

}  // namespace pluvara::api
