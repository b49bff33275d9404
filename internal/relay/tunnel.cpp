/*
 * Connects to the upstream proxy within one time limit and, for openTunnel, performs an HTTP
 * CONNECT or SOCKS5 handshake to the destination. Both entry points make a Deadline and a shared
 * socket, and connectWithin resolves and connects. The same Deadline stays armed through the
 * handshake: when it fires it closes the socket, any pending read or write ends with an error, and
 * brokeOff reports that as a timeout. Each failure carries a Failure kind; HTTP refusals also
 * carry the proxy's answer head. A tunnel returns the socket with any bytes the proxy sent past
 * its head.
 */
#include "internal/relay/tunnel.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <cctype>
#include <memory>

namespace pluvara::relay {

namespace {

constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);
constexpr std::size_t kMaxAnswerHead = 16 * 1024;

// Closes the socket (and cancels a resolve) once the limit passes, so every pending operation
// ends; fired() then tells a time-out from any other failure.
class Deadline {
 public:
  // The timer starts counting here, but nothing happens on expiry until arm attaches a handler.
  Deadline(asio::any_io_executor ex, std::chrono::milliseconds limit)
      : timer_(ex), fired_(std::make_shared<bool>(false)) {
    timer_.expires_after(limit);
  }
  ~Deadline() { timer_.cancel(); }
  template <class Cancel>
  void arm(Cancel cancel) {
    // The handler holds its own copy of the flag pointer, so it never touches the Deadline itself,
    // which may already be destroyed when a cancelled wait completes.
    timer_.async_wait([fired = fired_, cancel](boost::system::error_code ec) {
      // Cancellation by disarm or the destructor arrives as an error and must not count as firing.
      if (ec) return;
      *fired = true;
      cancel();
    });
  }
  void disarm() { timer_.cancel(); }
  bool fired() const { return *fired_; }

 private:
  asio::steady_timer timer_;
  std::shared_ptr<bool> fired_;
};

std::unexpected<TunnelError> failed(Failure kind, std::string text, std::string answer = {}) {
  return std::unexpected(TunnelError{kind, std::move(text), std::move(answer)});
}

std::unexpected<TunnelError> timedOut() {
  return failed(Failure::Timeout, "连接代理服务器超时");
}

// The proxy dropped or broke the connection during its handshake.
std::unexpected<TunnelError> brokeOff(const Deadline& d) {
  // A fired deadline closed the socket itself, so the broken connection is reported as a timeout.
  if (d.fired()) return timedOut();
  return failed(Failure::Protocol, "代理服务器中断了连接");
}

asio::awaitable<std::expected<Tunnel, TunnelError>> httpConnect(tcp::socket& s, const Upstream& up,
                                                                const std::string& target,
                                                                const Deadline& d) {
  std::string request = "CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n";
  if (!up.user.empty()) request += "Proxy-Authorization: " + basicCredentials(up) + "\r\n";
  request += "\r\n";
  if (auto [ec, n] = co_await asio::async_write(s, asio::buffer(request), kTuple); ec)
    co_return brokeOff(d);
  std::string answer;
  auto [ec, n] = co_await asio::async_read_until(s, asio::dynamic_buffer(answer, kMaxAnswerHead),
                                                 "\r\n\r\n", kTuple);
  // not_found means 16 KiB arrived without a blank line ending the head.
  if (ec == asio::error::not_found) co_return failed(Failure::Protocol, "代理服务器的回答无法识别");
  if (ec) co_return brokeOff(d);
  std::string head = answer.substr(0, n);
  // "HTTP/1.x NNN ..."
  if (head.size() < 12 || !head.starts_with("HTTP/1.") || head[8] != ' ' ||
      !std::isdigit(static_cast<unsigned char>(head[9])) ||
      !std::isdigit(static_cast<unsigned char>(head[10])) ||
      !std::isdigit(static_cast<unsigned char>(head[11])))
    co_return failed(Failure::Protocol, "代理服务器的回答无法识别");
  // The three digits were checked above, so stoi cannot throw: "HTTP/1.1 407 ..." gives 407.
  int status = std::stoi(head.substr(9, 3));
  // The full head is kept so the relay can pass the proxy's Proxy-Authenticate lines back to the
  // browser.
  if (status == 407) co_return failed(Failure::Auth, "代理认证失败", head);
  if (status < 200 || status > 299) {
    auto lineEnd = head.find("\r\n");
    // The message takes the status line from the code onward, for example "403 Forbidden".
    co_return failed(Failure::Refused,
                     "代理服务器拒绝连接 " + target + ": " + head.substr(9, lineEnd - 9), head);
  }
  // async_read_until may have read past the blank line; those bytes already belong to the tunnel
  // and are handed on as pending.
  co_return Tunnel{std::move(s), answer.substr(n)};
}

// Maps the reply codes the proxy may return to text; 1 and any unknown code fall to the generic
// text.
std::string socksReplyText(unsigned code) {
  switch (code) {
    case 2:
      return "代理规则不允许";
    case 3:
      return "网络不可达";
    case 4:
      return "主机不可达";
    case 5:
      return "目标拒绝连接";
    case 6:
      return "TTL 过期";
    case 7:
      return "代理不支持该命令";
    case 8:
      return "代理不支持该地址类型";
    default:
      return "代理服务器故障";
  }
}

asio::awaitable<std::expected<Tunnel, TunnelError>> socksConnect(tcp::socket& s, const Upstream& up,
                                                                 const std::string& host, int port,
                                                                 const Deadline& d) {
  const auto bad = [] { return failed(Failure::Protocol, "代理服务器的回答无法识别"); };
  // Greeting: offer user name/password only when there is one to give.
  std::string greeting =
      up.user.empty() ? std::string("\x05\x01\x00", 3) : std::string("\x05\x02\x00\x02", 4);
  // Which method is offered depends only on whether a user name is set.
  if (auto [ec, n] = co_await asio::async_write(s, asio::buffer(greeting), kTuple); ec)
    co_return brokeOff(d);
  unsigned char choice[2];
  if (auto [ec, n] = co_await asio::async_read(s, asio::buffer(choice), kTuple); ec)
    co_return brokeOff(d);
  // The first byte must echo version 5, or the answer is not SOCKS5.
  if (choice[0] != 5) co_return bad();
  // 0xFF means the proxy accepted none of the offered methods.
  if (choice[1] == 0xFF) co_return failed(Failure::Auth, "代理认证失败");
  if (choice[1] == 2) {
    // The proxy asked for a login that was never offered, because no user name is set.
    if (up.user.empty()) co_return failed(Failure::Auth, "代理认证失败: 代理要求用户名和密码");
    std::string login;
    login += '\x01';
    // User name and password are each sent after a single length byte.
    login += static_cast<char>(up.user.size());
    login += up.user;
    login += static_cast<char>(up.pass.size());
    login += up.pass;
    if (auto [ec, n] = co_await asio::async_write(s, asio::buffer(login), kTuple); ec)
      co_return brokeOff(d);
    unsigned char verdict[2];
    auto [ec, n] = co_await asio::async_read(s, asio::buffer(verdict), kTuple);
    // Many servers close at once after refusing.
    if (ec && !d.fired()) co_return failed(Failure::Auth, "代理认证失败");
    // If the deadline did fire, the error is reported as a timeout, not as an auth refusal.
    if (ec) co_return brokeOff(d);
    // The login answer carries its own version byte, 1, distinct from the protocol's 5.
    if (verdict[0] != 1) co_return bad();
    if (verdict[1] != 0) co_return failed(Failure::Auth, "代理认证失败");
  } else if (choice[1] != 0) {
    co_return bad();
  }

  // The destination: an address literal as such, any other name unresolved.
  std::string request("\x05\x01\x00", 3);
  boost::system::error_code parseError;
  auto address = asio::ip::make_address(host, parseError);
  // An IPv4 literal goes as address type 1 with its four bytes.
  if (!parseError && address.is_v4()) {
    request += '\x01';
    auto bytes = address.to_v4().to_bytes();
    request.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  } else if (!parseError) {
    // An IPv6 literal goes as type 4 with sixteen bytes.
    request += '\x04';
    auto bytes = address.to_v6().to_bytes();
    request.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  } else {
    if (host.empty() || host.size() > 255)
      co_return failed(Failure::Refused, "目标主机名无效: " + host);
    // A name goes as type 3 with a one-byte length, hence the 255 cap just above.
    request += '\x03';
    request += static_cast<char>(host.size());
    request += host;
  }
  // The port is sent high byte first: 443 becomes 0x01, 0xBB.
  request += static_cast<char>((port >> 8) & 0xFF);
  request += static_cast<char>(port & 0xFF);
  if (auto [ec, n] = co_await asio::async_write(s, asio::buffer(request), kTuple); ec)
    co_return brokeOff(d);

  unsigned char reply[4];
  if (auto [ec, n] = co_await asio::async_read(s, asio::buffer(reply), kTuple); ec)
    co_return brokeOff(d);
  if (reply[0] != 5) co_return bad();
  if (reply[1] != 0)
    co_return failed(Failure::Refused, "代理服务器无法连接 " + joinHostPort(host, port) + ": " +
                                           socksReplyText(reply[1]));
  // The bound address that follows the reply is read and discarded; its size depends on its type:
  // 4 + 2 bytes, 16 + 2 bytes, or a length byte plus that length plus 2.
  std::size_t rest = 0;
  if (reply[3] == 1) {
    rest = 4 + 2;
  } else if (reply[3] == 4) {
    rest = 16 + 2;
  } else if (reply[3] == 3) {
    unsigned char len = 0;
    if (auto [ec, n] = co_await asio::async_read(s, asio::buffer(&len, 1), kTuple); ec)
      co_return brokeOff(d);
    rest = std::size_t(len) + 2;
  } else {
    co_return bad();
  }
  std::string bound(rest, '\0');
  if (auto [ec, n] = co_await asio::async_read(s, asio::buffer(bound), kTuple); ec)
    co_return brokeOff(d);
  // Every read here has an exact size, so nothing past the reply is left pending.
  co_return Tunnel{std::move(s), {}};
}

// Connects the socket to the proxy; the deadline closes it when the limit passes, also later
// during the handshake.
asio::awaitable<Status> connectWithin(const Upstream& up,
                                      const std::shared_ptr<tcp::socket>& socket, Deadline& d,
                                      TunnelError& why) {
  // The resolver lives in a shared_ptr so the deadline handler can still cancel it while a resolve
  // is pending.
  auto resolver = std::make_shared<tcp::resolver>(socket->get_executor());
  d.arm([resolver, socket] {
    resolver->cancel();
    boost::system::error_code ignored;
    socket->close(ignored);
  });
  auto [rec, endpoints] =
      co_await resolver->async_resolve(up.host, std::to_string(up.port), kTuple);
  // Fired is checked first, because a cancelled resolve also sets rec and must still read as a
  // timeout.
  if (d.fired())
    why = timedOut().error();
  else if (rec)
    why = TunnelError{Failure::Resolve, "无法解析代理服务器地址 " + up.host, {}};
  // Callers read the failure from why; the returned Status only signals that one occurred.
  if (d.fired() || rec) co_return fail(why.text);
  auto [cec, at] = co_await asio::async_connect(*socket, endpoints, kTuple);
  if (d.fired())
    why = timedOut().error();
  else if (cec)
    why = TunnelError{
        Failure::Unreachable, "无法连接代理服务器 " + up.authority() + ": " + cec.message(), {}};
  if (d.fired() || cec) co_return fail(why.text);
  boost::system::error_code ignored;
  // Disables Nagle so small handshake writes and relayed data are not held back.
  socket->set_option(tcp::no_delay(true), ignored);
  co_return Status{};
}

}  // namespace

asio::awaitable<std::expected<tcp::socket, TunnelError>> connectUpstream(
    const Upstream& up, std::chrono::milliseconds limit) {
  auto ex = co_await asio::this_coro::executor;
  Deadline d(ex, limit);
  // A shared socket lets the armed deadline handler close it independently of this frame.
  auto socket = std::make_shared<tcp::socket>(ex);
  TunnelError why;
  if (auto ok = co_await connectWithin(up, socket, d, why); !ok) co_return std::unexpected(why);
  // After the move, the Deadline's destructor cancels the timer, so the returned socket is not
  // closed later.
  co_return std::move(*socket);
}

asio::awaitable<std::expected<Tunnel, TunnelError>> openTunnel(const Upstream& up, std::string host,
                                                               int port,
                                                               std::chrono::milliseconds limit) {
  auto ex = co_await asio::this_coro::executor;
  Deadline d(ex, limit);
  auto socket = std::make_shared<tcp::socket>(ex);
  TunnelError why;
  // The deadline stays armed, so the handshake below shares the same limit as the connect.
  if (auto ok = co_await connectWithin(up, socket, d, why); !ok) co_return std::unexpected(why);
  // Not one conditional expression: g++ 12 mishandles co_await inside "?:".
  if (up.socks()) {
    auto tunnel = co_await socksConnect(*socket, up, host, port, d);
    co_return tunnel;
  }
  auto tunnel = co_await httpConnect(*socket, up, joinHostPort(host, port), d);
  co_return tunnel;
}

}  // namespace pluvara::relay
