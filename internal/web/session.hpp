#pragma once
// One loopback HTTP connection: reads a request within the body limit and the read time-out,
// refuses it unless Host and Origin name this server, lets the subclass answer, reads the next.

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace pluvara::web {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

using Request = http::request<http::string_body>;
using Response = http::response<http::string_body>;

inline constexpr std::uint64_t kBodyLimit = 1024 * 1024;

struct SessionLimits {
  std::uint64_t bodyLimit = kBodyLimit;
  // How long one request may take to arrive, from its first byte to its last; zero waits for
  // ever (and then the idle limit does not apply either).
  std::chrono::milliseconds readTimeout{0};
  // How long a kept-alive connection may wait for the next request's first byte.
  std::chrono::milliseconds idleTimeout{120000};
};

class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(tcp::socket socket, unsigned short port, SessionLimits limits);
  virtual ~Session() = default;
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  void start();

 protected:
  // A request from our own address: answer it with send() once, or take the stream.
  virtual void route() = 0;
  // The answer to a request whose Host or Origin names someone else.
  virtual void refuse() = 0;
  // A body over the limit; the default closes without an answer.
  virtual void tooLarge();

  void send(Response res);
  void sendJson(std::string body, http::status status = http::status::ok);
  void sendText(http::status status, std::string text);
  // Answers, then closes once the client has stopped sending, so the answer is not lost to a
  // reset caused by unread bytes.
  void sendAndClose(Response res);

  Request& request() { return req_; }
  beast::tcp_stream& stream() { return stream_; }
  unsigned short port() const { return port_; }

  template <class T>
  std::shared_ptr<T> self() {
    return std::static_pointer_cast<T>(shared_from_this());
  }

 private:
  void read();
  void readRequest();
  void handle();
  void drain();
  void close();

  beast::tcp_stream stream_;
  unsigned short port_;
  SessionLimits limits_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  Request req_;
};

}  // namespace pluvara::web
