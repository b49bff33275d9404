#pragma once
// What the core sees of pluvara-serve: events go to the event streams, dialogs to the queue.

#include "internal/bridge/context.hpp"
#include "serve/dialogs.hpp"
#include "serve/events.hpp"

namespace pluvara::serve {

class ServeContext : public bridge::Context {
 public:
  ServeContext(EventHub& events, DialogQueue& dialogs) : events_(events), dialogs_(dialogs) {}

  void Emit(const std::string& event, const nlohmann::json& args) override {
    events_.emit(event, args);
  }

  Result<std::string> OpenFile(const std::string&,
                               const std::vector<bridge::FileFilter>&) override {
    return dialogs_.pop();
  }

  // Both kinds of dialog answer from the one queue, in the order a test asks them.
  Result<std::string> SaveFile(const std::string&, const std::string&,
                               const std::vector<bridge::FileFilter>&) override {
    return dialogs_.pop();
  }

 private:
  EventHub& events_;
  DialogQueue& dialogs_;
};

}  // namespace pluvara::serve
