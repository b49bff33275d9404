#include "internal/browser/title_lock.hpp"

#include <cstdio>
#include <map>
#include <set>
#include <thread>

#include "internal/browser/utf8.hpp"

namespace pluvara::browser {

namespace {

using json = nlohmann::json;
using platform::cdp::Connection;

// Control, format and separator characters that would be invisible (or break the literal).
bool needsEscape(char32_t c) {
  if (c < 0x20 || (c >= 0x7F && c <= 0xA0) || c == 0xAD) return true;
  if (c >= 0x2000 && c <= 0x200F) return true;
  if (c >= 0x2028 && c <= 0x202F) return true;
  if (c >= 0x205F && c <= 0x206F) return true;
  switch (c) {
    case 0x061C:
    case 0x070F:
    case 0x06DD:
    case 0x180E:
    case 0x1680:
    case 0x3000:
    case 0xFEFF:
    case 0xFFFE:
    case 0xFFFF:
      return true;
    default:
      break;
  }
  if (c >= 0x0600 && c <= 0x0605) return true;
  if (c >= 0xFFF9 && c <= 0xFFFB) return true;
  if (c >= 0xD800 && c <= 0xDFFF) return true;
  if (c == 0xE0001 || (c >= 0xE0020 && c <= 0xE007F)) return true;
  return false;
}

void appendU(std::string& out, unsigned unit) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "\\u%04x", unit);
  out += buf;
}

// One page pass and the state it keeps between passes; used by one thread at a time.
struct LockState {
  std::shared_ptr<Connection> conn;
  std::string script;
  std::map<std::string, std::string> sessions;  // target ID -> session ID
  std::set<std::string> handled;

  void pass() {
    try {
      runPass();
    } catch (const json::exception&) {
      // A malformed answer ends this pass; the next page event brings another.
    }
  }

  void runPass() {
    auto targets = conn->call("Target.getTargets");
    if (!targets) return;
    std::vector<std::string> pages;
    if (auto infos = targets->find("targetInfos"); infos != targets->end() && infos->is_array()) {
      for (const auto& t : *infos) {
        if (t.value("type", "") == "page") pages.push_back(t.value("targetId", ""));
      }
    }
    for (const auto& id : pages) {
      if (sessions.contains(id)) continue;
      auto attached = conn->call("Target.attachToTarget", {{"targetId", id}, {"flatten", true}});
      if (!attached) return;
      std::string session = attached->value("sessionId", "");
      if (session.empty()) return;
      sessions[id] = session;
      (void)conn->call("Page.enable", json::object(), session);
    }
    for (const auto& id : pages) {
      auto info = conn->call("Target.getTargetInfo", {{"targetId", id}});
      if (!info) continue;
      if (handled.contains(id)) continue;
      handled.insert(id);
      const std::string& session = sessions[id];
      (void)conn->call("Page.addScriptToEvaluateOnNewDocument", {{"source", script}}, session);
      auto window = conn->call("Runtime.evaluate", {{"expression", "window"}}, session);
      if (!window) continue;
      std::string objectId;
      if (auto r = window->find("result"); r != window->end() && r->is_object())
        objectId = r->value("objectId", "");
      if (objectId.empty()) continue;
      (void)conn->call("Runtime.callFunctionOn",
                       {{"objectId", objectId},
                        {"functionDeclaration", "function() {\n" + script + "\n}"},
                        {"returnByValue", true},
                        {"awaitPromise", true}},
                       session);
    }
  }
};

}  // namespace

std::string quoteJS(std::string_view text) {
  std::string out = "\"";
  for (size_t i = 0; i < text.size();) {
    size_t start = i;
    char32_t c = utf8::decode(text, i);
    switch (c) {
      case U'"':
        out += "\\\"";
        continue;
      case U'\\':
        out += "\\\\";
        continue;
      case U'\n':
        out += "\\n";
        continue;
      case U'\r':
        out += "\\r";
        continue;
      case U'\t':
        out += "\\t";
        continue;
      default:
        break;
    }
    if (c == utf8::kInvalid) {
      appendU(out, 0xFFFD);
    } else if (needsEscape(c)) {
      if (c > 0xFFFF) {
        char32_t v = c - 0x10000;
        appendU(out, 0xD800 + static_cast<unsigned>(v >> 10));
        appendU(out, 0xDC00 + static_cast<unsigned>(v & 0x3FF));
      } else {
        appendU(out, static_cast<unsigned>(c));
      }
    } else {
      out.append(text.substr(start, i - start));
    }
  }
  out += '"';
  return out;
}

std::string lockScript(std::string_view title) {
  // The first part pins what scripts read. The tab strip and the window name show the text of
  // the document's first <title> element instead, which the page still reaches (parsing it,
  // replacing it, editing its text): the second part keeps that element, or one of its own put
  // first in <head>, holding the title. The observer is watched for a page that fights back
  // from an observer of its own, which would otherwise trade corrections with it forever
  // inside one task.
  return "(function(){\n"
         "  var t = " +
         quoteJS(title) +
         ";\n"
         "  try {\n"
         "    document.title = t;\n"
         "    Object.defineProperty(document, 'title', {\n"
         "      get: function(){ return t; },\n"
         "      set: function(){},\n"
         "      configurable: false\n"
         "    });\n"
         "  } catch (e) { return; }\n"
         "  try {\n"
         "    var ns = 'http://www.w3.org/1999/xhtml';\n"
         "    var text = Object.getOwnPropertyDescriptor(Node.prototype, 'textContent');\n"
         "    var head = Object.getOwnPropertyDescriptor(Document.prototype, 'head').get;\n"
         "    var make = Document.prototype.createElementNS;\n"
         "    var insert = Node.prototype.insertBefore;\n"
         "    var later = window.setTimeout;\n"
         "    var titles = document.getElementsByTagNameNS(ns, 'title');\n"
         "    var fixes = 0, waiting = false;\n"
         "    var wrong = function(){\n"
         "      var el = titles[0];\n"
         "      return el ? text.get.call(el) !== t : !!head.call(document);\n"
         "    };\n"
         "    var fix = function(){\n"
         "      if (!wrong()) return;\n"
         "      var el = titles[0];\n"
         "      if (el) { text.set.call(el, t); return; }\n"
         "      var h = head.call(document);\n"
         "      el = make.call(document, ns, 'title');\n"
         "      text.set.call(el, t);\n"
         "      insert.call(h, el, h.firstChild);\n"
         "    };\n"
         "    new MutationObserver(function(){\n"
         "      if (!wrong()) return;\n"
         "      if (fixes++ === 0) later(function(){ fixes = 0; }, 0);\n"
         "      if (fixes <= 20) return fix();\n"
         "      if (!waiting) { waiting = true; later(function(){ waiting = false; fix(); }, 250); "
         "}\n"
         "    }).observe(document, {childList: true, subtree: true, characterData: true});\n"
         "    fix();\n"
         "  } catch (e) {}\n"
         "})();";
}

std::shared_ptr<Connection> lockWindowTitle(int port, const std::string& title,
                                            const TitleLockOptions& options) {
  std::string url = browserWSURL(port, options.probe);
  if (url.empty()) return nullptr;
  auto conn = Connection::open(url, options.answerBound);
  if (!conn) return nullptr;
  if (!(*conn)->call("Target.setDiscoverTargets", {{"discover", true}})) return nullptr;

  auto state = std::make_shared<LockState>();
  state->conn = *conn;
  state->script = lockScript(title);
  state->pass();

  // Pages that appeared before this point were covered by the pass above.
  state->conn->discardEvents();
  std::thread([state, pause = options.newPagePause] {
    while (auto ev = state->conn->nextEvent()) {
      if (ev->method != "Target.targetCreated") continue;
      std::string type;
      if (auto info = ev->params.find("targetInfo"); info != ev->params.end() && info->is_object())
        type = info->value("type", "");
      if (type != "page") continue;
      std::this_thread::sleep_for(pause);
      state->pass();
    }
  }).detach();
  return *conn;
}

}  // namespace pluvara::browser
