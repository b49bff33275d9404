#include "internal/models/json.hpp"

#include "internal/util/json_text.hpp"

#include <limits>

namespace pluvara::models {

namespace {

using nlohmann::json;

// Reads one optional key of an object, refusing a value of the wrong JSON type.
class Reader {
 public:
  explicit Reader(const json& object) : object_(object) {}

  void text(const char* key, std::string& out) {
    const json* v = find(key);
    if (!v) return;
    if (!v->is_string()) return refuse(key, "文本");
    out = v->get_ref<const std::string&>();
  }

  void integer(const char* key, std::int64_t& out) {
    const json* v = find(key);
    if (!v) return;
    if (v->is_number_integer() && !v->is_number_unsigned()) {
      out = v->get<std::int64_t>();
    } else if (v->is_number_unsigned() &&
               v->get<std::uint64_t>() <=
                   static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      out = static_cast<std::int64_t>(v->get<std::uint64_t>());
    } else {
      refuse(key, "整数");
    }
  }

  void boolean(const char* key, bool& out) {
    const json* v = find(key);
    if (!v) return;
    if (!v->is_boolean()) return refuse(key, "布尔值");
    out = v->get<bool>();
  }

  void texts(const char* key, std::vector<std::string>& out) {
    const json* v = find(key);
    if (!v) return;
    if (!v->is_array()) return refuse(key, "文本数组");
    std::vector<std::string> items;
    items.reserve(v->size());
    for (const json& item : *v) {
      if (!item.is_string()) return refuse(key, "文本数组");
      items.push_back(item.get<std::string>());
    }
    out = std::move(items);
  }

  Status status() const {
    if (error_.empty()) return {};
    return fail(error_);
  }

 private:
  const json* find(const char* key) const {
    if (!error_.empty()) return nullptr;
    auto it = object_.find(key);
    if (it == object_.end() || it->is_null()) return nullptr;
    return &*it;
  }

  void refuse(const char* key, const char* kind) {
    error_ = std::string("字段 \"") + key + "\" 应为" + kind;
  }

  const json& object_;
  std::string error_;
};

Status requireObject(const json& j) {
  if (!j.is_object()) return fail("应为 JSON 对象");
  return {};
}

}  // namespace

nlohmann::ordered_json toJson(const Avatar& a) {
  nlohmann::ordered_json j;
  j["id"] = a.ID;
  j["name"] = a.Name;
  j["emoji"] = a.Emoji;
  j["proxyType"] = a.ProxyType;
  j["proxyHost"] = a.ProxyHost;
  j["proxyPort"] = a.ProxyPort;
  j["proxyUser"] = a.ProxyUser;
  j["proxyPass"] = a.ProxyPass;
  j["ua"] = a.UA;
  j["resolution"] = a.Resolution;
  j["timezone"] = a.Timezone;
  j["language"] = a.Language;
  j["startupUrls"] = nlohmann::ordered_json::array();
  for (const auto& u : a.StartupURLs) j["startupUrls"].push_back(u);
  j["pluginIds"] = nlohmann::ordered_json::array();
  for (const auto& p : a.PluginIDs) j["pluginIds"].push_back(p);
  j["showTitle"] = a.ShowTitle;
  j["userDataDir"] = a.UserDataDir;
  j["debugPort"] = a.DebugPort;
  j["status"] = a.Status;
  j["createdAt"] = a.CreatedAt;
  j["group"] = a.Group;
  if (a.ProxyPassUnreadable) j["proxyPasswordUnreadable"] = true;
  return j;
}

nlohmann::ordered_json toJson(const Plugin& p) {
  nlohmann::ordered_json j;
  j["id"] = p.ID;
  j["name"] = p.Name;
  j["version"] = p.Version;
  j["description"] = p.Description;
  j["iconBase64"] = p.IconBase64;
  j["dirPath"] = p.DirPath;
  j["sourceZip"] = p.SourceZip;
  j["createdAt"] = p.CreatedAt;
  return j;
}

nlohmann::ordered_json toJson(const std::vector<Avatar>& list) {
  auto j = nlohmann::ordered_json::array();
  for (const auto& a : list) j.push_back(toJson(a));
  return j;
}

nlohmann::ordered_json toJson(const std::vector<Plugin>& list) {
  auto j = nlohmann::ordered_json::array();
  for (const auto& p : list) j.push_back(toJson(p));
  return j;
}

namespace {

class Writer {
 public:
  explicit Writer(std::string& out) : out_(out) {}
  Writer& key(std::string_view k) {
    out_ += first_ ? '{' : ',';
    out_ += '"';
    first_ = false;
    out_.append(k);
    out_.append("\":", 2);
    return *this;
  }
  void text(std::string_view k, const std::string& v) { appendJsonString(key(k).out_, v); }
  void integer(std::string_view k, std::int64_t v) { key(k).out_ += std::to_string(v); }
  void boolean(std::string_view k, bool v) { key(k).out_ += v ? "true" : "false"; }
  void texts(std::string_view k, const std::vector<std::string>& v) {
    key(k).out_ += '[';
    for (std::size_t i = 0; i < v.size(); ++i) {
      if (i) out_ += ',';
      appendJsonString(out_, v[i]);
    }
    out_ += ']';
  }
  void close() { out_ += first_ ? "{}" : "}"; }

 private:
  std::string& out_;
  bool first_ = true;
};

}  // namespace

std::string encodeAvatars(const std::vector<Avatar>& list) {
  std::string out;
  out.reserve(list.size() * 512 + 2);
  out += '[';
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i) out += ',';
    appendAvatarJson(out, list[i]);
  }
  out += ']';
  return out;
}

void appendAvatarJson(std::string& out, const Avatar& a) {
  {
    Writer w(out);
    w.text("id", a.ID);
    w.text("name", a.Name);
    w.text("emoji", a.Emoji);
    w.text("proxyType", a.ProxyType);
    w.text("proxyHost", a.ProxyHost);
    w.integer("proxyPort", a.ProxyPort);
    w.text("proxyUser", a.ProxyUser);
    w.text("proxyPass", a.ProxyPass);
    w.text("ua", a.UA);
    w.text("resolution", a.Resolution);
    w.text("timezone", a.Timezone);
    w.text("language", a.Language);
    w.texts("startupUrls", a.StartupURLs);
    w.texts("pluginIds", a.PluginIDs);
    w.boolean("showTitle", a.ShowTitle);
    w.text("userDataDir", a.UserDataDir);
    w.integer("debugPort", a.DebugPort);
    w.text("status", a.Status);
    w.integer("createdAt", a.CreatedAt);
    w.text("group", a.Group);
    if (a.ProxyPassUnreadable) w.boolean("proxyPasswordUnreadable", true);
    w.close();
  }
}

nlohmann::ordered_json toJsonWithoutPassword(const Avatar& a, bool passwordSet) {
  auto j = toJson(a);
  j["proxyPass"] = "";
  j.erase("proxyPasswordUnreadable");
  j["proxyPasswordSet"] = passwordSet;
  return j;
}

void appendAvatarJsonWithoutPassword(std::string& out, Avatar a, bool passwordSet) {
  a.ProxyPass.clear();
  a.ProxyPassUnreadable = false;
  appendAvatarJson(out, a);
  out.pop_back();  // the record's closing brace
  out += passwordSet ? ",\"proxyPasswordSet\":true}" : ",\"proxyPasswordSet\":false}";
}

Result<Avatar> avatarFromJson(const nlohmann::json& j) {
  if (auto ok = requireObject(j); !ok) return std::unexpected(ok.error());
  Avatar a;
  Reader r(j);
  r.text("id", a.ID);
  r.text("name", a.Name);
  r.text("emoji", a.Emoji);
  r.text("proxyType", a.ProxyType);
  r.text("proxyHost", a.ProxyHost);
  r.integer("proxyPort", a.ProxyPort);
  r.text("proxyUser", a.ProxyUser);
  r.text("proxyPass", a.ProxyPass);
  r.text("ua", a.UA);
  r.text("resolution", a.Resolution);
  r.text("timezone", a.Timezone);
  r.text("language", a.Language);
  r.texts("startupUrls", a.StartupURLs);
  r.texts("pluginIds", a.PluginIDs);
  r.boolean("showTitle", a.ShowTitle);
  r.text("userDataDir", a.UserDataDir);
  r.integer("debugPort", a.DebugPort);
  r.text("status", a.Status);
  r.integer("createdAt", a.CreatedAt);
  r.text("group", a.Group);
  if (auto ok = r.status(); !ok) return std::unexpected(ok.error());
  return a;
}

Result<Plugin> pluginFromJson(const nlohmann::json& j) {
  if (auto ok = requireObject(j); !ok) return std::unexpected(ok.error());
  Plugin p;
  Reader r(j);
  r.text("id", p.ID);
  r.text("name", p.Name);
  r.text("version", p.Version);
  r.text("description", p.Description);
  r.text("iconBase64", p.IconBase64);
  r.text("dirPath", p.DirPath);
  r.text("sourceZip", p.SourceZip);
  r.integer("createdAt", p.CreatedAt);
  if (auto ok = r.status(); !ok) return std::unexpected(ok.error());
  return p;
}

}  // namespace pluvara::models
