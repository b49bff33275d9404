/*
 * Runs one HTTP fetch through a short-lived relay on loopback that forwards to the given upstream,
 * then reads the caller's IP from the answer. checkProxy runs the relay's io_context on its own
 * thread, because fetchToSink blocks the calling one. It stops and joins that thread before it
 * reads the relay's last recorded failure. Errors are ranked: relay-reported auth, an upstream
 * 407, a relay timeout, other relay text, time past the limit, then the fetch's own status or
 * detail.
 */
#include "internal/relay/check.hpp"

#include <boost/asio/io_context.hpp>
#include <nlohmann/json.hpp>
#include <thread>

#include "internal/platform/http_fetch.hpp"
#include "internal/relay/server.hpp"

namespace pluvara::relay {

namespace {

// If the string is all blanks, find_first_not_of gives npos and the first erase empties it; the
// second erase then gets npos + 1 = 0 and does nothing.
std::string trim(std::string s) {
  const char* blanks = " \t\r\n";
  s.erase(0, s.find_first_not_of(blanks));
  s.erase(s.find_last_not_of(blanks) + 1);
  return s;
}

// Only address literals pass: asio parses IPv4 or IPv6 text, and any host name sets ec.
bool isIP(const std::string& text) {
  boost::system::error_code ec;
  (void)asio::ip::make_address(text, ec);
  return !ec;
}

// Whole seconds are shown as seconds: 10000 ms gives "10" with the seconds word, while 2500 ms
// stays "2500" in milliseconds.
std::string seconds(std::chrono::milliseconds limit) {
  auto ms = limit.count();
  if (ms % 1000 == 0) return std::to_string(ms / 1000) + " 秒";
  return std::to_string(ms) + " 毫秒";
}

}  // namespace

std::string ipInAnswer(const std::string& body) {
  std::string text = trim(body);
  if (isIP(text)) return text;
  // With exceptions off, malformed text yields a discarded value; is_object is then false and the
  // function returns empty.
  auto j = nlohmann::json::parse(text, nullptr, false);
  if (j.is_object()) {
    // Keys are tried in this order; the first string value that trims to an address wins.
    for (const char* key : {"ip", "origin", "query"}) {
      auto it = j.find(key);
      if (it != j.end() && it->is_string() && isIP(trim(it->get<std::string>())))
        return trim(it->get<std::string>());
    }
  }
  return "";
}

constexpr std::chrono::milliseconds kFetchGrace{250};

Result<CheckResult> checkProxy(const Upstream& up, const std::string& url,
                               std::chrono::milliseconds limit) {
  asio::io_context io;
  ServerOptions options;
  options.headLimit = limit;
  // The upstream connect may not outlast the check: with the 15000 ms default and a 10 s limit, it
  // becomes 10000 ms.
  options.connectLimit = std::min<std::chrono::milliseconds>(limit, options.connectLimit);
  auto server = Server::listen(io, up, options);
  if (!server) return std::unexpected(server.error());
  std::thread loop([&io] { io.run(); });

  platform::FetchOptions fetch;
  fetch.proxy = "http://127.0.0.1:" + std::to_string((*server)->port());
  // The relay gives up on a silent proxy at the limit and says so; the fetch waits a little
  // longer, so that it hears this instead of ending first with a time-out of its own that no
  // longer says where the time went.
  fetch.timeout = limit + kFetchGrace;
  fetch.connectTimeout = limit + kFetchGrace;
  fetch.stallTimeout = std::chrono::milliseconds(0);
  fetch.maxBytes = 4096;
  std::string body;
  const auto started = std::chrono::steady_clock::now();
  auto got = platform::fetchToSink(url, fetch, [&body](const char* data, std::size_t size) {
    body.append(data, size);
    return Status{};
  });
  const auto took = std::chrono::steady_clock::now() - started;
  // The loop must be stopped and joined before lastFailure is read and the relay destroyed, so no
  // relay coroutine is still running.
  io.stop();
  loop.join();
  auto failure = (*server)->lastFailure();
  server->reset();

  const std::string timeoutText = "代理检测超时 (" + seconds(limit) + ")";
  if (!got) {
    if (failure && failure->kind == Failure::Auth) return fail("代理认证失败");
    if (got.error().kind == platform::FetchFailure::Status && got.error().status == 407)
      return fail("代理认证失败");
    if (failure && failure->kind == Failure::Timeout) return fail(timeoutText);
    if (failure) return fail(failure->text);
    // This catches a time-out that the relay never recorded, judged by the measured elapsed time.
    if (took >= limit) return fail(timeoutText);
    if (got.error().kind == platform::FetchFailure::Status)
      return fail("检测地址回答了状态 " + std::to_string(got.error().status));
    return fail("代理检测失败: " + platform::urlHost(url) + " " + got.error().detail);
  }
  std::string ip = ipInAnswer(body);
  if (ip.empty()) return fail("检测地址的回答中没有 IP 地址");
  return CheckResult{ip, std::chrono::duration_cast<std::chrono::milliseconds>(took).count()};
}

}  // namespace pluvara::relay
