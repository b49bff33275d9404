#include "serve/events.hpp"

#include <algorithm>

#include "internal/util/json_text.hpp"

namespace pluvara::serve {

std::string eventFrame(const std::string& event, const nlohmann::json& args) {
  std::string name;
  for (char c : event) {
    if (c != '\n' && c != '\r') name += c;  // a line break would end the field early
  }
  nlohmann::json list = args.is_array() ? args : nlohmann::json::array({args});
  // compactJson never writes a raw line break, so the data stays one field.
  return "event: " + name + "\ndata: " + compactJson(list) + "\n\n";
}

bool EventHub::pruneLocked() {
  std::erase_if(sinks_, [](const std::weak_ptr<EventSink>& w) { return w.expired(); });
  return !sinks_.empty();
}

void EventHub::emit(const std::string& event, const nlohmann::json& args) {
  std::string frame = eventFrame(event, args);
  std::lock_guard lock(mu_);
  if (!pruneLocked()) {
    held_.push_back(std::move(frame));
    return;
  }
  for (auto& weak : sinks_) {
    if (auto sink = weak.lock()) sink->send(frame);
  }
}

void EventHub::attach(const std::shared_ptr<EventSink>& sink) {
  std::lock_guard lock(mu_);
  for (auto& frame : held_) sink->send(std::move(frame));
  held_.clear();
  sinks_.push_back(sink);
}

void EventHub::detach(const EventSink* sink) {
  std::lock_guard lock(mu_);
  std::erase_if(sinks_, [sink](const std::weak_ptr<EventSink>& w) {
    auto s = w.lock();
    return !s || s.get() == sink;
  });
}

}  // namespace pluvara::serve
