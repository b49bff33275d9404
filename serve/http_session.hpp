#pragma once
// One HTTP connection: reads a request, checks who sent it, answers, reads the next.

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <memory>
#include <optional>
#include <string>

#include "internal/shell/page_assets.hpp"
#include "serve/shared_state.hpp"

namespace pluvara::serve {

namespace http = beast::http;

class HttpSession : public std::enable_shared_from_this<HttpSession> {
 public:
  HttpSession(tcp::socket socket, std::shared_ptr<SharedState> shared);
  void start();

 private:
  void read();
  void handle();
  bool authorized(bool queryTokenAllowed, std::string_view query) const;

  void sendFile(const shell::PageFile& file);
  void startCall(std::string op);
  void queueAnswers();
  void openEvents();

  void sendJson(std::string body, http::status status = http::status::ok);
  void sendText(http::status status, std::string text);
  void send(http::response<http::string_body> res);

  beast::tcp_stream stream_;
  std::shared_ptr<SharedState> shared_;
  beast::flat_buffer buffer_;
  http::request<http::string_body> req_;
  std::optional<http::request_parser<http::string_body>> parser_;
};

}  // namespace pluvara::serve
