#include "serve/http_session.hpp"

#include <boost/asio/post.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>
#include <nlohmann/json.hpp>

#include "internal/util/json_text.hpp"
#include "serve/event_stream.hpp"
#include "serve/guard.hpp"

namespace pluvara::serve {

namespace {

constexpr std::string_view kTokenHeader = "X-Pluvara-Token";
constexpr std::uint64_t kMaxCallBytes = 64u << 20;

std::string errorJson(const std::string& text) {
  return compactJson(nlohmann::json{{"error", text}});
}

}  // namespace

HttpSession::HttpSession(tcp::socket socket, std::shared_ptr<SharedState> shared)
    : stream_(std::move(socket)), shared_(std::move(shared)) {}

void HttpSession::start() {
  read();
}

void HttpSession::read() {
  req_ = {};
  parser_.emplace();
  // Beast's default of 1 MiB is below one call creating ten thousand pasted avatars.
  parser_->body_limit(kMaxCallBytes);
  http::async_read(stream_, buffer_, *parser_,
                   [self = shared_from_this()](beast::error_code ec, std::size_t) {
                     if (ec) {
                       beast::error_code ignored;
                       self->stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
                       return;
                     }
                     self->req_ = self->parser_->release();
                     self->handle();
                   });
}

// The page itself and the event stream are opened by the browser without custom headers, so
// they may carry the token in the query; everything else carries it in the header.
bool HttpSession::authorized(bool queryTokenAllowed, std::string_view query) const {
  std::string_view given;
  if (auto it = req_.find(kTokenHeader); it != req_.end()) {
    given = it->value();
  } else if (queryTokenAllowed) {
    given = queryParam(query, "token").value_or("");
  }
  return sameToken(given, shared_->options.token);
}

void HttpSession::handle() {
  // One Host, at most one Origin, both naming us: a rebound DNS name gets nothing.
  if (req_.count(http::field::host) != 1 || req_.count(http::field::origin) > 1) {
    return sendText(http::status::forbidden, "forbidden\n");
  }
  std::optional<std::string_view> origin;
  if (auto it = req_.find(http::field::origin); it != req_.end()) origin = it->value();
  if (!hostAllowed(req_[http::field::host], shared_->port) ||
      !originAllowed(origin, shared_->port)) {
    return sendText(http::status::forbidden, "forbidden\n");
  }

  auto [path, query] = splitTarget(req_.target());
  bool get = req_.method() == http::verb::get;
  bool post = req_.method() == http::verb::post;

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
  http::response<http::string_body> res{http::status::ok, req_.version()};
  res.set(http::field::content_type, file.mime);
  res.set("Content-Security-Policy", shell::contentSecurityPolicy());
  res.set("X-Content-Type-Options", "nosniff");
  res.set("Referrer-Policy", "no-referrer");
  res.body().assign(file.bytes);
  send(std::move(res));
}

void HttpSession::startCall(std::string op) {
  ++shared_->inFlight;
  auto settle = [self = shared_from_this()](bridge::Reply reply) {
    std::string body;
    if (reply.ok) {
      body = "{\"ok\":" + (reply.body.empty() ? std::string("null") : reply.body) + "}";
    } else {
      body = errorJson(reply.body);
    }
    auto shared = self->shared_;
    asio::post(self->stream_.get_executor(),
               [self, body = std::move(body)]() mutable { self->sendJson(std::move(body)); });
    --shared->inFlight;
  };
  try {
    shared_->call(std::move(op), std::move(req_.body()), std::move(settle));
  } catch (const std::exception& e) {
    // Nothing was started, so nothing will settle: answer here.
    --shared_->inFlight;
    sendJson(errorJson(e.what()));
  }
}

void HttpSession::queueAnswers() {
  auto body = nlohmann::json::parse(req_.body(), nullptr, false);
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
  std::make_shared<EventStream>(std::move(stream_), shared_)->start();
}

void HttpSession::sendJson(std::string body, http::status status) {
  http::response<http::string_body> res{status, req_.version()};
  res.set(http::field::content_type, "application/json");
  res.body() = std::move(body);
  send(std::move(res));
}

void HttpSession::sendText(http::status status, std::string text) {
  http::response<http::string_body> res{status, req_.version()};
  res.set(http::field::content_type, "text/plain; charset=utf-8");
  res.body() = std::move(text);
  send(std::move(res));
}

void HttpSession::send(http::response<http::string_body> res) {
  res.set(http::field::cache_control, "no-store");
  res.keep_alive(req_.keep_alive());
  res.prepare_payload();
  auto message = std::make_shared<http::response<http::string_body>>(std::move(res));
  http::async_write(stream_, *message,
                    [self = shared_from_this(), message](beast::error_code ec, std::size_t) {
                      if (ec) return;
                      if (message->need_eof()) {
                        beast::error_code ignored;
                        self->stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
                        return;
                      }
                      self->read();
                    });
}

}  // namespace pluvara::serve
