/*
 * Exercises the loopback HTTP and port helpers against listeners started inside each test.
 * loopbackGet must count any status as an answer, bypass proxy variables, fail on a silent
 * listener only after its timeout or at once on a closed port, and work from many threads
 * together. loopbackAccepts and loopbackBindable must tell a listening port from a closed one. A
 * port still held in TIME_WAIT by a closed client connection must count as unbindable.
 */
#include "internal/platform/http.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

#include "tests/browser/fake_browser.hpp"
#include "tests/browser/loopback_server.hpp"
#include "tests/support/temp_dir.hpp"

namespace pluvara::platform {
namespace {

using namespace std::chrono_literals;
using testing::LoopbackServer;
using testing::ScopedEnv;

TEST(LoopbackGet, AnyStatusIsAnAnswerAndProxyVariablesAreIgnored) {
  LoopbackServer server;
  server.page("/json/version", R"({"webSocketDebuggerUrl":"ws://x"})", "application/json");
  // A proxy that would swallow every request if it were used.
  LoopbackServer deadProxy(LoopbackServer::Mode::Silent);
  // The proxy is a silent listener, so a request routed through it would time out instead of
  // reaching the server.
  std::string proxy = "http://127.0.0.1:" + std::to_string(deadProxy.port());
  ScopedEnv a("http_proxy", proxy.c_str()), b("HTTP_PROXY", proxy.c_str()),
      c("all_proxy", proxy.c_str()), d("ALL_PROXY", proxy.c_str()), e("no_proxy", nullptr),
      f("NO_PROXY", nullptr);

  auto ok = loopbackGet(server.url("/json/version"), 1s);
  ASSERT_TRUE(ok) << ok.error().message;
  EXPECT_EQ(ok->status, 200);
  EXPECT_EQ(ok->body, R"({"webSocketDebuggerUrl":"ws://x"})");
  // A 404 still yields a successful result; only the status field tells it apart.
  auto missing = loopbackGet(server.url("/other"), 1s);
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 404);
}

TEST(LoopbackGet, SilentListenerAndClosedPortFail) {
  LoopbackServer silent(LoopbackServer::Mode::Silent);
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(loopbackGet(silent.url("/json/version"), 300ms));
  // Requiring at least 250ms shows the failure came from the 300ms timeout rather than an early
  // error.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 250ms);
  // unusedPort's acceptor is closed when it returns, so nothing listens on this port.
  int port = testing::unusedPort();
  EXPECT_FALSE(loopbackGet("http://127.0.0.1:" + std::to_string(port) + "/json/version", 1s));
}

TEST(LoopbackGet, ServesManyThreadsAtOnce) {
  LoopbackServer server;
  server.page("/p", "body");
  std::atomic<int> ok{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 10; ++i) {
        auto r = loopbackGet(server.url("/p"), 2s);
        if (r && r->status == 200 && r->body == "body") ++ok;
      }
    });
  }
  for (auto& t : threads) t.join();
  // Eight threads of ten requests each give 80, so every request had to succeed.
  EXPECT_EQ(ok.load(), 80);
}

TEST(LoopbackAccepts, ListenerAcceptsClosedPortDoesNot) {
  LoopbackServer server;
  EXPECT_TRUE(loopbackAccepts(server.port(), 300ms));
  EXPECT_FALSE(loopbackAccepts(testing::unusedPort(), 300ms));
  EXPECT_FALSE(loopbackAccepts(0, 300ms));
}

// The port a client connection used stays taken after both ends closed (TIME_WAIT on the side
// that closed first). Nothing listens there, yet a browser could not open its endpoint on it.
TEST(LoopbackBindable, APortLeftByAClosedClientConnectionIsNotBindable) {
  auto loopback = [](int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
  };
  int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in any = loopback(0);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&any), sizeof any), 0);
  // Binding to port 0 lets the system choose a free port, which getsockname then writes back into
  // any for the client to connect to.
  ASSERT_EQ(::listen(listener, 1), 0);
  socklen_t len = sizeof any;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&any), &len);

  int client = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&any), sizeof any), 0);
  sockaddr_in mine{};
  len = sizeof mine;
  ::getsockname(client, reinterpret_cast<sockaddr*>(&mine), &len);
  const int clientPort = ntohs(mine.sin_port);
  int served = ::accept(listener, nullptr, nullptr);
  ASSERT_GE(served, 0);
  ::close(client);
  // Waiting for end-of-stream makes sure the client's close arrives before served is closed. The
  // client therefore closes first and holds TIME_WAIT.
  char byte;
  EXPECT_EQ(::read(served, &byte, 1), 0);  // the client's end is closed
  ::close(served);
  ::close(listener);

  // Nothing accepts on clientPort, yet it still cannot be bound, so the two checks differ here.
  EXPECT_FALSE(loopbackAccepts(clientPort, 300ms));
  EXPECT_FALSE(loopbackBindable(clientPort));
  EXPECT_TRUE(loopbackBindable(testing::unusedPort()));
  // Port 0 counts as not bindable, even though binding to 0 would succeed by picking another port.
  EXPECT_FALSE(loopbackBindable(0));
}

}  // namespace
}  // namespace pluvara::platform
