#pragma once
// One server-sent event stream: the response head, then frames in order, one write at a time.

#include <array>
#include <boost/asio/steady_timer.hpp>
#include <deque>
#include <memory>
#include <string>

#include "serve/shared_state.hpp"

namespace pluvara::serve {

class EventStream : public EventSink, public std::enable_shared_from_this<EventStream> {
 public:
  EventStream(beast::tcp_stream stream, std::shared_ptr<SharedState> shared);

  // Sends the head, then whatever the hub held, then every emission until the client leaves.
  void start();
  void send(std::string frame) override;

 private:
  void enqueue(std::string frame);
  void writeNext();
  void watchForClose();
  void armKeepAlive();
  void close();

  beast::tcp_stream stream_;
  std::shared_ptr<SharedState> shared_;
  asio::steady_timer keepAlive_;
  std::deque<std::string> outgoing_;
  std::array<char, 512> scratch_{};
  bool writing_ = false;
  bool closed_ = false;
};

}  // namespace pluvara::serve
