#include "serve/http_session.hpp"

#include <boost/asio/post.hpp>
#include <nlohmann/json.hpp>

#include "internal/util/json_text.hpp"
#include "internal/web/guard.hpp"
#include "serve/event_stream.hpp"

namespace pluvara::serve {

using web::queryParam;
using web::sameToken;
using web::splitTarget;

namespace {

constexpr std::string_view kTokenHeader = "X-Pluvara-Token";
// Beast's default of 1 MiB is below one call creating ten thousand pasted avatars.
constexpr std::uint64_t kMaxCallBytes = 64u << 20;

web::SessionLimits callLimits() {
  web::SessionLimits limits;
  limits.bodyLimit = kMaxCallBytes;
  return limits;
}

std::string errorJson(const std::string& text) {
  return compactJson(nlohmann::json{{"error", text}});
}

}  // namespace

HttpSession::HttpSession(tcp::socket socket, std::shared_ptr<SharedState> shared)
    : web::Session(std::move(socket), shared->port, callLimits()), shared_(std::move(shared)) {}

void HttpSession::refuse() {
  sendText(http::status::forbidden, "forbidden\n");
}

// The page itself and the event stream are opened by the browser without custom headers, so
// they may carry the token in the query; everything else carries it in the header.
bool HttpSession::authorized(bool queryTokenAllowed, std::string_view query) {
  const auto& req = request();
  std::string_view given;
  if (auto it = req.find(kTokenHeader); it != req.end()) {
    given = it->value();
  } else if (queryTokenAllowed) {
    given = queryParam(query, "token").value_or("");
  }
  return sameToken(given, shared_->options.token);
}

void HttpSession::route() {
  auto& req = request();
  auto [path, query] = splitTarget(req.target());
  bool get = req.method() == http::verb::get;
  bool post = req.method() == http::verb::post;

  // The page's script, stylesheet and images load without the token; they hold no secret. The
  // page itself, however it is spelled, needs it.
  std::optional<shell::PageFile> file;
  if (get && path.starts_with("/") && !path.starts_with("/call/") && path != "/events" &&
      path != "/test/dialog") {
    file = shell::findPageFile(path);
  }
  bool page = file && file->path == "index.html";
  if (file && !page) return sendFile(*file);
  if (!authorized(get && (page || path == "/events"), query)) {
    return sendText(http::status::forbidden, "forbidden\n");
  }
  if (page) return sendFile(*file);

  if (path.starts_with("/call/")) {
    if (!post) return sendText(http::status::method_not_allowed, "use POST\n");
    return startCall(std::string(path.substr(6)));
  }
  if (path == "/test/dialog") {
    if (!post) return sendText(http::status::method_not_allowed, "use POST\n");
    return queueAnswers();
  }
  if (path == "/events") {
    if (!get) return sendText(http::status::method_not_allowed, "use GET\n");
    return openEvents();
  }
  sendText(http::status::not_found, "not found\n");
}

void HttpSession::sendFile(const shell::PageFile& file) {
  web::Response res{http::status::ok, request().version()};
  res.set(http::field::content_type, file.mime);
  res.set("Content-Security-Policy", shell::contentSecurityPolicy());
  res.set("X-Content-Type-Options", "nosniff");
  res.set("Referrer-Policy", "no-referrer");
  res.body().assign(file.bytes);
  send(std::move(res));
}

void HttpSession::startCall(std::string op) {
  ++shared_->inFlight;
  auto settle = [self = this->self<HttpSession>()](bridge::Reply reply) {
    std::string body;
    if (reply.ok) {
      body = "{\"ok\":" + (reply.body.empty() ? std::string("null") : reply.body) + "}";
    } else {
      body = errorJson(reply.body);
    }
    auto shared = self->shared_;
    asio::post(self->stream().get_executor(),
               [self, body = std::move(body)]() mutable { self->sendJson(std::move(body)); });
    --shared->inFlight;
  };
  try {
    shared_->call(std::move(op), std::move(request().body()), std::move(settle));
  } catch (const std::exception& e) {
    // Nothing was started, so nothing will settle: answer here.
    --shared_->inFlight;
    sendJson(errorJson(e.what()));
  }
}

void HttpSession::queueAnswers() {
  auto body = nlohmann::json::parse(request().body(), nullptr, false);
  std::vector<std::string> answers;
  bool valid = body.is_object() && body.contains("answers") && body["answers"].is_array();
  if (valid) {
    for (const auto& a : body["answers"]) {
      if (!a.is_string()) {
        valid = false;
        break;
      }
      answers.push_back(a.get<std::string>());
    }
  }
  if (!valid) {
    return sendJson(errorJson("expected {\"answers\": [\"<path>\", ...]}"),
                    http::status::bad_request);
  }
  shared_->dialogs.push(answers);
  sendJson("{\"ok\":null}");
}

void HttpSession::openEvents() {
  std::make_shared<EventStream>(std::move(stream()), shared_)->start();
}

}  // namespace pluvara::serve
