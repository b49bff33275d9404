#pragma once
// A Chrome DevTools Protocol client: one browser-level WebSocket, page sessions in flat mode on
// the same socket, commands from any number of threads, events delivered in arrival order.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "internal/util/error.hpp"

namespace pluvara::platform::cdp {

inline constexpr std::chrono::milliseconds kAnswerBound{5000};

struct Event {
  std::string method;
  nlohmann::json params;
  std::string sessionId;  // empty for browser-level events
};

class Connection {
 public:
  // Opens the WebSocket (no Origin header). The bound covers connecting and the handshake, and
  // later every wait for an answer.
  static Result<std::shared_ptr<Connection>> open(const std::string& wsUrl,
                                                  std::chrono::milliseconds bound = kAnswerBound);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Sends one command and waits for its answer: the "result" object, or the protocol error's
  // message, or a failure when the connection ends or the bound passes first. An empty session
  // ID addresses the browser itself.
  Result<nlohmann::json> call(std::string_view method,
                              nlohmann::json params = nlohmann::json::object(),
                              std::string_view sessionId = {});

  // The next event in arrival order, waiting for it; nothing once the connection has ended and
  // every event before the end was taken. Events are kept from the moment the connection opens.
  std::optional<Event> nextEvent();
  // Drops the events received so far.
  void discardEvents();

  bool closed() const;
  // Ends the connection from this side: waiting calls fail and the event reader wakes. The
  // object stays usable for closed() and answers every later call with a failure.
  void close();

  struct Impl;

 private:
  explicit Connection(std::shared_ptr<Impl> impl);
  std::shared_ptr<Impl> impl_;
};

}  // namespace pluvara::platform::cdp
