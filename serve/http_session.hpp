#pragma once
// One HTTP connection: reads a request, checks who sent it, answers, reads the next.

#include <memory>
#include <string>

#include "internal/shell/page_assets.hpp"
#include "internal/web/session.hpp"
#include "serve/shared_state.hpp"

namespace pluvara::serve {

namespace http = beast::http;

class HttpSession : public web::Session {
 public:
  HttpSession(tcp::socket socket, std::shared_ptr<SharedState> shared);

 private:
  void route() override;
  void refuse() override;
  bool authorized(bool queryTokenAllowed, std::string_view query);

  void sendFile(const shell::PageFile& file);
  void startCall(std::string op);
  void queueAnswers();
  void openEvents();

  std::shared_ptr<SharedState> shared_;
};

}  // namespace pluvara::serve
