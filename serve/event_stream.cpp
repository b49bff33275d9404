#include "serve/event_stream.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>

namespace pluvara::serve {

EventStream::EventStream(beast::tcp_stream stream, std::shared_ptr<SharedState> shared)
    : stream_(std::move(stream)), shared_(std::move(shared)), keepAlive_(stream_.get_executor()) {}

void EventStream::start() {
  stream_.expires_never();
  // No length and no chunking: the stream's body runs until the connection closes.
  enqueue(
      "HTTP/1.1 200 OK\r\n"
      "Content-Type: text/event-stream\r\n"
      "Cache-Control: no-store\r\n"
      "Connection: close\r\n"
      "\r\n");
  shared_->events.attach(shared_from_this());
  watchForClose();
  armKeepAlive();
}

void EventStream::send(std::string frame) {
  asio::post(stream_.get_executor(),
             [self = shared_from_this(), frame = std::move(frame)]() mutable {
               self->enqueue(std::move(frame));
             });
}

void EventStream::enqueue(std::string frame) {
  if (closed_) return;
  outgoing_.push_back(std::move(frame));
  if (!writing_) writeNext();
}

void EventStream::writeNext() {
  writing_ = true;
  asio::async_write(stream_, asio::buffer(outgoing_.front()),
                    [self = shared_from_this()](beast::error_code ec, std::size_t) {
                      self->outgoing_.pop_front();
                      if (ec) return self->close();
                      if (self->outgoing_.empty()) {
                        self->writing_ = false;
                      } else {
                        self->writeNext();
                      }
                    });
}

// The client sends nothing more; a finished read means it went away.
void EventStream::watchForClose() {
  stream_.async_read_some(asio::buffer(scratch_),
                          [self = shared_from_this()](beast::error_code ec, std::size_t) {
                            if (ec) return self->close();
                            self->watchForClose();
                          });
}

void EventStream::armKeepAlive() {
  keepAlive_.expires_after(shared_->options.keepAlive);
  keepAlive_.async_wait([self = shared_from_this()](beast::error_code ec) {
    if (ec || self->closed_) return;
    self->enqueue(": keep-alive\n\n");
    self->armKeepAlive();
  });
}

void EventStream::close() {
  if (closed_) return;
  closed_ = true;
  shared_->events.detach(this);
  keepAlive_.cancel();
  beast::error_code ec;
  stream_.socket().shutdown(tcp::socket::shutdown_both, ec);
  stream_.close();
}

}  // namespace pluvara::serve
