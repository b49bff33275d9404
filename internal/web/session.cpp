#include "internal/web/session.hpp"

#include <array>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>

#include "internal/web/guard.hpp"

namespace pluvara::web {

Session::Session(tcp::socket socket, unsigned short port, SessionLimits limits)
    : stream_(std::move(socket)), port_(port), limits_(limits) {}

void Session::start() {
  read();
}

void Session::read() {
  req_ = {};
  parser_.emplace();
  parser_->body_limit(limits_.bodyLimit);
  if (limits_.readTimeout.count() == 0 || buffer_.size() > 0) return readRequest();
  // An idle connection between requests is no slow request: it gets the idle limit, and the
  // request's own limit starts with its first byte.
  stream_.expires_after(limits_.idleTimeout);
  stream_.async_read_some(buffer_.prepare(4096),
                          [self = shared_from_this()](beast::error_code ec, std::size_t n) {
                            if (ec) return self->close();
                            self->buffer_.commit(n);
                            self->readRequest();
                          });
}

void Session::readRequest() {
  if (limits_.readTimeout.count() > 0) stream_.expires_after(limits_.readTimeout);
  http::async_read(stream_, buffer_, *parser_,
                   [self = shared_from_this()](beast::error_code ec, std::size_t) {
                     self->stream_.expires_never();
                     if (ec == http::error::body_limit) return self->tooLarge();
                     if (ec) return self->close();
                     self->req_ = self->parser_->release();
                     self->handle();
                   });
}

void Session::tooLarge() {
  close();
}

void Session::close() {
  beast::error_code ignored;
  stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
  stream_.socket().close(ignored);
}

void Session::handle() {
  // One Host, at most one Origin, both naming us: a rebound DNS name gets nothing.
  if (req_.count(http::field::host) != 1 || req_.count(http::field::origin) > 1) {
    return refuse();
  }
  std::optional<std::string_view> origin;
  if (auto it = req_.find(http::field::origin); it != req_.end()) origin = it->value();
  if (!hostAllowed(req_[http::field::host], port_) || !originAllowed(origin, port_)) {
    return refuse();
  }
  route();
}

void Session::sendJson(std::string body, http::status status) {
  Response res{status, req_.version()};
  res.set(http::field::content_type, "application/json");
  res.body() = std::move(body);
  send(std::move(res));
}

void Session::sendText(http::status status, std::string text) {
  Response res{status, req_.version()};
  res.set(http::field::content_type, "text/plain; charset=utf-8");
  res.body() = std::move(text);
  send(std::move(res));
}

void Session::send(Response res) {
  res.set(http::field::cache_control, "no-store");
  res.keep_alive(req_.keep_alive());
  res.prepare_payload();
  auto message = std::make_shared<Response>(std::move(res));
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

void Session::sendAndClose(Response res) {
  res.set(http::field::cache_control, "no-store");
  res.keep_alive(false);
  res.prepare_payload();
  auto message = std::make_shared<Response>(std::move(res));
  http::async_write(stream_, *message,
                    [self = shared_from_this(), message](beast::error_code ec, std::size_t) {
                      if (ec) return self->close();
                      beast::error_code ignored;
                      self->stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
                      self->stream_.expires_after(std::chrono::seconds(2));
                      self->drain();
                    });
}

void Session::drain() {
  auto scratch = std::make_shared<std::array<char, 4096>>();
  stream_.async_read_some(asio::buffer(*scratch),
                          [self = shared_from_this(), scratch](beast::error_code ec, std::size_t) {
                            if (ec) return self->close();
                            self->drain();
                          });
}

}  // namespace pluvara::web
