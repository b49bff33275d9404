#include "internal/shell/shell.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdlib>
#include <deque>
#include <future>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <utility>

#include "internal/shell/messages.hpp"
#include "internal/shell/page_assets.hpp"
#include "internal/shell/page_fonts.hpp"

namespace pluvara::shell {

namespace {

constexpr const char* kHandlerName = "pluvara";

// Runs fn on the window's thread at its next turn; tasks run in the order they were posted.
// A task posted after the loop has ended never runs, which is what a closing window wants.
void postToMain(std::function<void()> fn) {
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer p) -> gboolean {
        (*static_cast<std::function<void()>*>(p))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(fn)),
      [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
}

bool automationRequested() {
  const char* v = std::getenv("PLUVARA_AUTOMATION");
  return v != nullptr && std::string_view(v) == "1";
}

// The page's pending promise. Created, settled and released on the window's thread only: WebKit's
// objects are not thread-safe, so the worker hands its answer over instead of touching them.
class PendingReply {
 public:
  PendingReply(WebKitScriptMessageReply* reply, JSCContext* context)
      : reply_(webkit_script_message_reply_ref(reply)),
        context_(JSC_CONTEXT(g_object_ref(context))) {}
  ~PendingReply() {
    webkit_script_message_reply_unref(reply_);
    g_object_unref(context_);
  }
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;

  void settle(const bridge::Reply& r) {
    if (r.ok) {
      // The value travels as its JSON text; the page's bridge parses it.
      JSCValue* value = jsc_value_new_string(context_, r.body.c_str());
      webkit_script_message_reply_return_value(reply_, value);
      g_object_unref(value);
    } else {
      webkit_script_message_reply_return_error_message(reply_, r.body.c_str());
    }
  }

 private:
  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
};

// Shared by every copy of the settle function the core receives: the first answer wins and is
// carried to the window's thread; a call dropped unanswered is rejected rather than left pending.
class ReplySlot {
 public:
  explicit ReplySlot(std::unique_ptr<PendingReply> p) : pending_(std::move(p)) {}
  ~ReplySlot() { settle(bridge::Reply{false, "调用未得到答复"}); }
  ReplySlot(const ReplySlot&) = delete;
  ReplySlot& operator=(const ReplySlot&) = delete;

  void settle(bridge::Reply r) {
    std::shared_ptr<PendingReply> p;
    {
      std::lock_guard lock(mu_);
      p = std::move(pending_);
    }
    if (!p) return;
    postToMain([p = std::move(p), r = std::move(r)] { p->settle(r); });
  }

 private:
  std::mutex mu_;
  std::unique_ptr<PendingReply> pending_;
};

}  // namespace

struct Shell::Gui {
  const Handlers* handlers = nullptr;
  std::thread::id thread;
  std::atomic<bool> open{false};  // the window exists and its loop runs

  GtkApplication* app = nullptr;
  std::optional<Instance> claimed;
  bool windowBuilt = false;
  std::optional<Error> buildError;  // why activation could not open the window

  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitWebContext* context = nullptr;

  bool pageReady = false;
  std::deque<std::string> pendingEvents;  // scripts held until the page listens
  int crashes = 0;

  void deliver(std::string script) {
    if (!pageReady || view == nullptr) {
      pendingEvents.push_back(std::move(script));
      return;
    }
    evaluate(script);
  }

  void markReady() {
    pageReady = true;
    while (!pendingEvents.empty()) {
      evaluate(pendingEvents.front());
      pendingEvents.pop_front();
    }
  }

  void evaluate(const std::string& script) {
    webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()),
                                        nullptr, nullptr, nullptr, nullptr, nullptr);
  }

  // Activation comes from this process's own run and from every later start on the same ID.
  static void onActivate(GApplication*, gpointer shell) { static_cast<Shell*>(shell)->activated(); }

  using Answer = std::promise<Result<std::string>>;
  // An open dialog where suggestedName is empty, else a save dialog proposing that name.
  void showFileDialog(const std::string& title, const std::string& suggestedName,
                      const std::vector<bridge::FileFilter>& filters,
                      std::shared_ptr<Answer> answer);
};

namespace {

using Gui = Shell::Gui;

void onSchemeRequest(WebKitURISchemeRequest* request, gpointer) {
  const auto file = findPageFile(webkit_uri_scheme_request_get_path(request));
  if (!file) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  // The bytes live in the program image for its whole life: nothing to copy or free.
  GInputStream* stream = g_memory_input_stream_new_from_data(
      file->bytes.data(), static_cast<gssize>(file->bytes.size()), nullptr);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(file->bytes.size()));
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  const std::string contentType(file->mime);
  webkit_uri_scheme_response_set_content_type(response,
                                              contentType.substr(0, contentType.find(';')).c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  const std::string csp(contentSecurityPolicy());
  soup_message_headers_append(headers, "Content-Security-Policy", csp.c_str());
  // Under nosniff WebKit checks style sheets against this header, not the type set above; without
  // it every style sheet is dropped.
  soup_message_headers_append(headers, "Content-Type", contentType.c_str());
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

gboolean onScriptMessage(WebKitUserContentManager*, JSCValue* value,
                         WebKitScriptMessageReply* reply, gpointer data) {
  auto* gui = static_cast<Gui*>(data);
  // Only our own page may reach the core; the navigation policy should make this unreachable.
  const char* uri = webkit_web_view_get_uri(gui->view);
  if (uri == nullptr || !isAppUri(uri)) {
    webkit_script_message_reply_return_error_message(reply, "调用被拒绝: 页面不属于本程序");
    return TRUE;
  }
  gchar* json = jsc_value_to_json(value, 0);
  auto call = parseCallMessage(json != nullptr ? json : "");
  g_free(json);
  if (!call) {
    webkit_script_message_reply_return_error_message(reply, call.error().message.c_str());
    return TRUE;
  }
  if (call->op == kReadyOp) {
    // Answered like any call without a value: the JSON text "null".
    JSCValue* none = jsc_value_new_string(jsc_value_get_context(value), "null");
    webkit_script_message_reply_return_value(reply, none);
    g_object_unref(none);
    gui->markReady();
    return TRUE;
  }
  auto slot = std::make_shared<ReplySlot>(
      std::make_unique<PendingReply>(reply, jsc_value_get_context(value)));
  const Handlers& handlers = *gui->handlers;
  if (!handlers.call) {
    slot->settle(bridge::Reply{false, "核心尚未就绪"});
    return TRUE;
  }
  try {
    handlers.call(std::move(call->op), std::move(call->argsJson),
                  [slot](bridge::Reply r) { slot->settle(std::move(r)); });
  } catch (const std::exception& e) {
    slot->settle(bridge::Reply{false, e.what()});
  }
  return TRUE;
}

// Everything the web view may load comes from our scheme; everything else is refused, and no
// second window is ever opened.
gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                        WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    if (webkit_response_policy_decision_is_mime_type_supported(response)) return FALSE;
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  auto* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && uri != nullptr && isAppUri(uri)) {
    return FALSE;
  }
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

GtkWidget* onCreateWebView(WebKitWebView*, WebKitNavigationAction*, gpointer) {
  return nullptr;
}

gboolean onContextMenu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*,
                       gpointer) {
#ifdef NDEBUG
  return TRUE;  // no "Inspect Element", "Reload" or "Back" for users
#else
  return FALSE;
#endif
}

void onLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  // A new document has not subscribed yet; hold events until it says it listens.
  if (event == WEBKIT_LOAD_STARTED) static_cast<Gui*>(data)->pageReady = false;
}

void onWebProcessTerminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                            gpointer data) {
  auto* gui = static_cast<Gui*>(data);
  gui->pageReady = false;
  // A crashed page would leave a blank window; bring it back, but do not spin on a page that
  // crashes at every load.
  if (reason == WEBKIT_WEB_PROCESS_CRASHED && ++gui->crashes <= 3) webkit_web_view_reload(view);
}

void onDownloadStarted(WebKitWebContext*, WebKitDownload* download, gpointer) {
  webkit_download_cancel(download);
}

WebKitWebView* onAutomationCreateWebView(WebKitAutomationSession*, gpointer data) {
  return static_cast<Gui*>(data)->view;
}

void onAutomationStarted(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "Pluvara");
  webkit_application_info_set_version(info, 1, 0, 0);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(onAutomationCreateWebView), data);
}

void onWindowDestroyed(GtkWidget*, gpointer data) {
  auto* gui = static_cast<Gui*>(data);
  gui->open = false;
  gui->window = nullptr;
  gui->view = nullptr;
  // The application drops the window on its own and ends its loop with it.
}

struct DialogState {
  GtkFileChooserNative* dialog;
  std::shared_ptr<Gui::Answer> answer;
};

void onDialogResponse(GtkNativeDialog*, gint response, gpointer data) {
  auto* state = static_cast<DialogState*>(data);
  std::string path;
  if (response == GTK_RESPONSE_ACCEPT) {
    gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(state->dialog));
    if (name != nullptr) path = name;
    g_free(name);
  }
  state->answer->set_value(std::move(path));
  g_object_unref(state->dialog);
  delete state;
}

}  // namespace

void Gui::showFileDialog(const std::string& title, const std::string& suggestedName,
                         const std::vector<bridge::FileFilter>& filters,
                         std::shared_ptr<Answer> answer) {
  if (window == nullptr || !open.load()) {
    answer->set_value(fail("窗口已关闭"));
    return;
  }
  const bool save = !suggestedName.empty();
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
      title.c_str(), GTK_WINDOW(window),
      save ? GTK_FILE_CHOOSER_ACTION_SAVE : GTK_FILE_CHOOSER_ACTION_OPEN, save ? "保存" : "打开",
      "取消");
  if (save) {
    gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(dialog), TRUE);
    gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(dialog), suggestedName.c_str());
  }
  for (const auto& f : filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.name.c_str());
    // GTK matches patterns case-sensitively; "*.zip" must also take "EXT.ZIP".
    for (const auto& p : f.patterns)
      gtk_file_filter_add_pattern(filter, caselessPattern(p).c_str());
    gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(dialog), filter);  // takes the filter
  }
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  auto* state = new DialogState{dialog, std::move(answer)};
  g_signal_connect(dialog, "response", G_CALLBACK(onDialogResponse), state);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

Shell::Shell(WindowSettings settings, Handlers handlers)
    : settings_(std::move(settings)),
      handlers_(std::move(handlers)),
      gui_(std::make_unique<Gui>()) {
  gui_->handlers = &handlers_;
  // The page is a small list that runs little script; JavaScriptCore's optimising compilers
  // would cost the web process more memory than they save time. Its baseline JIT stays. A value
  // the user set wins.
  g_setenv("JSC_useDFGJIT", "false", FALSE);
  g_setenv("JSC_useFTLJIT", "false", FALSE);
}

// Worker threads may still hold this object as their Context when the window has closed; the
// entry ends the process without destroying it, so this only runs in tests.
Shell::~Shell() = default;

namespace {

GtkApplication* newApplication(const char* id) {
  return gtk_application_new(
      id, id != nullptr ? G_APPLICATION_DEFAULT_FLAGS : G_APPLICATION_NON_UNIQUE);
}

}  // namespace

void Shell::activated() {
  Gui& gui = *gui_;
  if (gui.window != nullptr) {
    gtk_window_present(GTK_WINDOW(gui.window));
    return;
  }
  if (gui.windowBuilt) return;  // closed already; the loop is ending
  gui.windowBuilt = true;
  if (auto ok = openWindow(); !ok) {
    gui.buildError = ok.error();
    g_application_quit(G_APPLICATION(gui.app));
  }
}

Result<Instance> Shell::claim() {
  Gui& gui = *gui_;
  if (gui.claimed) return *gui.claimed;
  gui.thread = std::this_thread::get_id();
  g_set_prgname("pluvara");
  // Tiles are painted on the CPU; layers are still composited with GL. Painting through GL gives
  // the web process a GL context of its own with a texture pool and shader caches (measured at
  // about 100 MiB under a software GL) to draw a few static cards the CPU paints just as well.
  // Set before the web process starts, which inherits it; a value the user set wins.
  g_setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", FALSE);
  // Before the application exists: its own start-up would abort the process without a display.
  if (!gtk_init_check(nullptr, nullptr)) return fail("无法打开窗口: 没有可用的图形显示");

  const char* id = settings_.applicationId.empty() ? nullptr : settings_.applicationId.c_str();
  if (id != nullptr && !g_application_id_is_valid(id))
    return fail("无效的程序标识: " + settings_.applicationId);
  gui.app = newApplication(id);
  GError* error = nullptr;
  if (!g_application_register(G_APPLICATION(gui.app), nullptr, &error)) {
    // A session bus that exists but does not answer must not keep the program from starting;
    // the caller's own check on the data directory still stands.
    g_clear_error(&error);
    g_object_unref(gui.app);
    gui.app = newApplication(nullptr);
    if (!g_application_register(G_APPLICATION(gui.app), nullptr, &error)) {
      std::string text = error != nullptr ? error->message : "未知错误";
      g_clear_error(&error);
      return fail("无法注册程序: " + text);
    }
  }
  g_signal_connect(gui.app, "activate", G_CALLBACK(Gui::onActivate), this);
  if (g_application_get_is_remote(G_APPLICATION(gui.app))) {
    // Sends the activation to the open window and waits until it has been delivered.
    g_application_run(G_APPLICATION(gui.app), 0, nullptr);
    gui.claimed = Instance::Forwarded;
  } else {
    gui.claimed = Instance::First;
  }
  return *gui.claimed;
}

Status Shell::run() {
  auto claimed = claim();
  if (!claimed) return std::unexpected(claimed.error());
  if (*claimed == Instance::Forwarded) return {};
  Gui& gui = *gui_;
  g_application_run(G_APPLICATION(gui.app), 0, nullptr);
  if (gui.buildError) return std::unexpected(*gui.buildError);
  return {};
}

Status Shell::openWindow() {
  Gui& gui = *gui_;
  // The web view keeps nothing on disk: its cache and storage live and die with the window.
  gui.context = webkit_web_context_new_ephemeral();
  if (gui.context == nullptr) return fail("无法创建网页视图");
  const std::string scheme(kAppScheme);
  webkit_web_context_register_uri_scheme(gui.context, scheme.c_str(), onSchemeRequest, &gui,
                                         nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(gui.context);
  // Secure so the clipboard API is offered; CORS-enabled so module scripts load from it.
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  g_signal_connect(gui.context, "download-started", G_CALLBACK(onDownloadStarted), nullptr);
  const bool automation = automationRequested();
  if (automation) {
    webkit_web_context_set_automation_allowed(gui.context, TRUE);
    g_signal_connect(gui.context, "automation-started", G_CALLBACK(onAutomationStarted), &gui);
  }

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  g_signal_connect(content, "script-message-with-reply-received::pluvara",
                   G_CALLBACK(onScriptMessage), &gui);
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(content, kHandlerName,
                                                                              nullptr)) {
    g_object_unref(content);
    return fail("无法注册页面调用通道");
  }
  if (!settings_.fontFamilies.empty()) {
    const std::string css = fontStyleSheet(installedFamilies(settings_.fontFamilies));
    WebKitUserStyleSheet* sheet =
        webkit_user_style_sheet_new(css.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                    WEBKIT_USER_STYLE_LEVEL_USER, nullptr, nullptr);
    webkit_user_content_manager_add_style_sheet(content, sheet);
    webkit_user_style_sheet_unref(sheet);
  }

  WebKitSettings* prefs = webkit_settings_new();
  webkit_settings_set_javascript_can_access_clipboard(prefs, TRUE);
  webkit_settings_set_javascript_can_open_windows_automatically(prefs, FALSE);
  // Drawn without GL: the page has no 3D, video or backdrop filter, and composited layers on a
  // software GL took about a third of the window's memory (tiles and the GL stack's code).
  webkit_settings_set_hardware_acceleration_policy(prefs,
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
#ifdef NDEBUG
  webkit_settings_set_enable_developer_extras(prefs, FALSE);
#else
  webkit_settings_set_enable_developer_extras(prefs, TRUE);
#endif

  gui.view = WEBKIT_WEB_VIEW(g_object_new(
      WEBKIT_TYPE_WEB_VIEW, "web-context", gui.context, "user-content-manager", content, "settings",
      prefs, "is-controlled-by-automation", automation ? TRUE : FALSE, nullptr));
  g_object_unref(content);
  g_object_unref(prefs);
  if (gui.view == nullptr) return fail("无法创建网页视图");

  const GdkRGBA background{settings_.background.red / 255.0, settings_.background.green / 255.0,
                           settings_.background.blue / 255.0, settings_.background.alpha / 255.0};
  webkit_web_view_set_background_color(gui.view, &background);
  g_signal_connect(gui.view, "decide-policy", G_CALLBACK(onDecidePolicy), &gui);
  g_signal_connect(gui.view, "create", G_CALLBACK(onCreateWebView), &gui);
  g_signal_connect(gui.view, "context-menu", G_CALLBACK(onContextMenu), &gui);
  g_signal_connect(gui.view, "load-changed", G_CALLBACK(onLoadChanged), &gui);
  g_signal_connect(gui.view, "web-process-terminated", G_CALLBACK(onWebProcessTerminated), &gui);

  gui.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(gui.window), settings_.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(gui.window), settings_.width, settings_.height);
  gtk_widget_set_size_request(gui.window, settings_.minWidth, settings_.minHeight);
  gtk_container_add(GTK_CONTAINER(gui.window), GTK_WIDGET(gui.view));
  g_signal_connect(gui.window, "destroy", G_CALLBACK(onWindowDestroyed), &gui);
  if (!settings_.iconName.empty()) {
    gtk_window_set_icon_name(GTK_WINDOW(gui.window), settings_.iconName.c_str());
  }
  gtk_window_set_application(GTK_WINDOW(gui.window), gui.app);
  gtk_widget_show_all(gui.window);
  gui.open = true;

  if (handlers_.startup) {
    std::thread([this] { handlers_.startup(this); }).detach();
  }
  const std::string start(kStartUri);
  webkit_web_view_load_uri(gui.view, start.c_str());

  return {};
}

void Shell::Emit(const std::string& event, const nlohmann::json& args) {
  postToMain([gui = gui_.get(), script = emitScript(event, args)]() mutable {
    gui->deliver(std::move(script));
  });
}

Result<std::string> Shell::OpenFile(const std::string& title,
                                    const std::vector<bridge::FileFilter>& filters) {
  return fileDialog(title, "", filters);
}

Result<std::string> Shell::SaveFile(const std::string& title, const std::string& suggestedName,
                                    const std::vector<bridge::FileFilter>& filters) {
  // An empty name would turn the save dialog into an open one.
  return fileDialog(title, suggestedName.empty() ? "untitled" : suggestedName, filters);
}

Result<std::string> Shell::fileDialog(const std::string& title, const std::string& suggestedName,
                                      const std::vector<bridge::FileFilter>& filters) {
  if (std::this_thread::get_id() == gui_->thread) {
    return fail("文件对话框不能在窗口线程上等待");
  }
  if (!gui_->open.load()) return fail("窗口已关闭");
  auto answer = std::make_shared<Gui::Answer>();
  auto result = answer->get_future();
  postToMain([gui = gui_.get(), title, suggestedName, filters, answer]() mutable {
    gui->showFileDialog(title, suggestedName, filters, std::move(answer));
  });
  return result.get();
}

}  // namespace pluvara::shell
