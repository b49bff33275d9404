#pragma once
// Fans events out to the connected event streams; holds them while nobody listens.

#include <deque>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace pluvara::serve {

// One open event stream. send() must not block and must not call back into the hub.
class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual void send(std::string frame) = 0;
};

// "event: <name>\ndata: <JSON array>\n\n"; arguments that are not an array become its one element.
std::string eventFrame(const std::string& event, const nlohmann::json& args);

class EventHub {
 public:
  void emit(const std::string& event, const nlohmann::json& args);

  // Starts delivering to sink, beginning with everything held while no stream was open.
  void attach(const std::shared_ptr<EventSink>& sink);
  void detach(const EventSink* sink);

 private:
  // Drops streams that have gone away; true when one is left.
  bool pruneLocked();

  std::mutex mu_;  // also orders deliveries, so every stream sees emissions in emission order
  std::vector<std::weak_ptr<EventSink>> sinks_;
  std::deque<std::string> held_;
};

}  // namespace pluvara::serve
