#include "internal/platform/cdp.hpp"
#include "internal/platform/cdp_message.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "tests/browser/fake_browser.hpp"
#include "tests/browser/loopback_server.hpp"
#include "tests/support/temp_dir.hpp"

namespace pluvara::platform::cdp {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::ScopedEnv;
using testing::TempDir;

class CdpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fake = testing::startFake({"FAKE_BROWSER_RECORD=" + (dir / "record").string()});
    ASSERT_TRUE(fake);
  }
  std::shared_ptr<Connection> open(std::chrono::milliseconds bound = 5s) {
    auto c = Connection::open(fake->wsURL(), bound);
    EXPECT_TRUE(c) << (c ? "" : c.error().message);
    return c ? *c : nullptr;
  }
  std::string trafficLog() {
    std::ifstream in(dir / "record.log");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  TempDir dir;
  std::unique_ptr<testing::RunningFake> fake;
};

TEST_F(CdpTest, AnswersRouteByIdAcrossManyThreads) {
  auto conn = open();
  ASSERT_TRUE(conn);
  std::atomic<int> matched{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 40; ++i) {
        auto r = conn->call("Fake.echo", {{"t", t}, {"i", i}});
        if (r && (*r)["echo"]["t"] == t && (*r)["echo"]["i"] == i) ++matched;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(matched.load(), 320);
  EXPECT_NE(trafficLog().find("origin:none"), std::string::npos) << "sent an Origin header";
}

TEST_F(CdpTest, EventsArriveInOrderAndSessionTrafficBeforeAttachAnswerIsKept) {
  auto conn = open();
  ASSERT_TRUE(conn);
  ASSERT_TRUE(conn->call("Fake.events", {{"count", 30}}));
  for (int i = 0; i < 30; ++i) {
    auto ev = conn->nextEvent();
    ASSERT_TRUE(ev);
    EXPECT_EQ(ev->method, "Fake.tick");
    EXPECT_EQ(ev->params["n"], i);
  }
  auto attached = conn->call("Target.attachToTarget", {{"targetId", "T1"}, {"flatten", true}});
  ASSERT_TRUE(attached);
  std::string session = (*attached)["sessionId"];
  auto ev = conn->nextEvent();
  ASSERT_TRUE(ev);
  EXPECT_EQ(ev->method, "Fake.sessionEvent");
  EXPECT_EQ(ev->sessionId, session);
  auto inSession = conn->call("Page.enable", nlohmann::json::object(), session);
  EXPECT_TRUE(inSession);
  EXPECT_NE(trafficLog().find("method:Page.enable session:" + session), std::string::npos);
}

TEST_F(CdpTest, UnansweredCallIsBoundedAndConnectionStaysUsable) {
  auto conn = open(400ms);
  ASSERT_TRUE(conn);
  auto start = Clock::now();
  auto r = conn->call("Fake.hang");
  EXPECT_FALSE(r);
  EXPECT_GE(Clock::now() - start, 350ms);
  EXPECT_TRUE(conn->call("Fake.echo"));
}

TEST_F(CdpTest, EndOfConnectionFailsEveryPendingCallAtOnce) {
  auto conn = open(60s);
  ASSERT_TRUE(conn);
  ASSERT_TRUE(conn->call("Fake.events", {{"count", 2}}));
  std::vector<std::thread> waiters;
  std::atomic<int> failed{0};
  for (int i = 0; i < 4; ++i) {
    waiters.emplace_back([&] {
      if (!conn->call("Fake.hang")) ++failed;
    });
  }
  std::this_thread::sleep_for(200ms);
  auto start = Clock::now();
  EXPECT_FALSE(conn->call("Fake.drop"));
  for (auto& w : waiters) w.join();
  EXPECT_EQ(failed.load(), 4);
  EXPECT_LT(Clock::now() - start, 30s) << "pending calls waited for their bound";
  EXPECT_TRUE(conn->closed());
  EXPECT_FALSE(conn->call("Fake.echo"));
  // Events received before the end are still delivered, then the stream ends.
  EXPECT_TRUE(conn->nextEvent());
  EXPECT_TRUE(conn->nextEvent());
  EXPECT_FALSE(conn->nextEvent());
}

TEST_F(CdpTest, BrowserExitEndsConnection) {
  auto conn = open(60s);
  ASSERT_TRUE(conn);
  std::thread waiter([&] { EXPECT_FALSE(conn->nextEvent()); });
  fake->process->kill();
  fake->process->done().wait();
  waiter.join();
  EXPECT_TRUE(conn->closed());
}

TEST(CdpOpen, RefusedSilentAndMalformedAddressesFail) {
  testing::LoopbackServer silent(testing::LoopbackServer::Mode::Silent);
  auto start = Clock::now();
  EXPECT_FALSE(Connection::open(
      "ws://127.0.0.1:" + std::to_string(silent.port()) + "/devtools/browser/x", 300ms));
  EXPECT_LT(Clock::now() - start, 10s);
  EXPECT_FALSE(Connection::open(
      "ws://127.0.0.1:" + std::to_string(testing::unusedPort()) + "/devtools/browser/x", 1s));
  EXPECT_FALSE(Connection::open("http://127.0.0.1:1/x", 1s));
  EXPECT_FALSE(Connection::open("", 1s));
}

TEST(CdpMessage, SortsAnswersErrorsAndEvents) {
  auto answer = [](const char* text) {
    Message m = classifyMessage(text);
    EXPECT_TRUE(std::holds_alternative<Answer>(m)) << text;
    return std::holds_alternative<Answer>(m) ? std::get<Answer>(m) : Answer{};
  };
  auto ok = answer(R"({"id":7,"result":{"v":1},"method":"ignored"})");
  EXPECT_EQ(ok.id, 7);
  ASSERT_TRUE(ok.result);
  EXPECT_EQ((*ok.result)["v"], 1);
  EXPECT_EQ(answer(R"({"id":8})").result.value(), nlohmann::json::object());
  const std::string deep =
      R"({"id":1,"error":)" + std::string(1000000, '[') + std::string(1000000, ']') + "}";
  struct Case {
    const char* text;
    std::string message;
  };
  for (const Case& c : {
           Case{R"({"id":1,"error":{"code":-32601,"message":"not found"}})", "not found"},
           Case{R"({"id":1,"error":{"code":-32601,"message":5}})",
                R"({"code":-32601,"message":5})"},
           Case{R"({"id":1,"error":"plain"})", R"("plain")"},
           // Written out, this would recurse once per level and overflow the reader's stack.
           Case{nullptr, "devtools: error nested too deeply to show"},
       }) {
    auto a = answer(c.text ? c.text : deep.c_str());
    ASSERT_FALSE(a.result);
    EXPECT_EQ(a.result.error().message, c.message);
  }

  Message ev =
      classifyMessage(R"({"method":"Page.loadEventFired","params":{"t":1},"sessionId":"S"})");
  ASSERT_TRUE(std::holds_alternative<Event>(ev));
  EXPECT_EQ(std::get<Event>(ev).method, "Page.loadEventFired");
  EXPECT_EQ(std::get<Event>(ev).params["t"], 1);
  EXPECT_EQ(std::get<Event>(ev).sessionId, "S");
  for (const char* ignored : {"", "[1]", "not json", R"({"id":1.5})", R"({"method":7})", "{}"}) {
    EXPECT_TRUE(std::holds_alternative<std::monostate>(classifyMessage(ignored))) << ignored;
  }
}

TEST(CdpMessage, ParsesWsAddresses) {
  auto a = parseWsUrl("ws://[::1]:9222/devtools/browser/x");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->host, "::1");
  EXPECT_EQ(a->port, "9222");
  EXPECT_EQ(a->target, "/devtools/browser/x");
  auto b = parseWsUrl("ws://localhost");
  ASSERT_TRUE(b);
  EXPECT_EQ(b->port, "80");
  EXPECT_EQ(b->target, "/");
  for (const char* bad : {"http://h:1/", "ws://:1/", "ws://h:/", "ws://"}) {
    EXPECT_FALSE(parseWsUrl(bad)) << bad;
  }
}

}  // namespace
}  // namespace pluvara::platform::cdp
