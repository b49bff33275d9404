// The automation API through real HTTP against an App on a data directory of its own, with the
// fake browser as the user's browser.

#include <gtest/gtest.h>

#include <sqlite3.h>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <future>
#include <nlohmann/json.hpp>
#include <thread>

#include "internal/api/server.hpp"
#include "internal/bridge/bridge.hpp"
#include "tests/app/app_fixture.hpp"
#include "tests/serve/http_client.hpp"

namespace pluvara::testing {
namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

class ApiTest : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    api::ServerOptions options;
    options.readTimeout = std::chrono::milliseconds(300);
    server = std::make_unique<api::Server>(*app, options);
    key = "k-" + std::string(62, 'a');
    ASSERT_TRUE(server->apply(true, 0, key));
    port = static_cast<unsigned short>(server->port());
    ASSERT_NE(port, 0);
  }

  void TearDown() override {
    AppTest::TearDown();
    server.reset();
  }

  HttpResult call(const std::string& method, const std::string& target,
                  const std::string& body = {}, std::vector<std::string> headers = {}) {
    headers.push_back("Authorization: Bearer " + key);
    return httpRequest(port, method, target, body, headers);
  }

  // The answer's body as JSON; the error text for a failure.
  static json parsed(const HttpResult& r) { return json::parse(r.body, nullptr, false); }

  std::string create(const json& fields) {
    auto r = call("POST", "/api/v1/avatars", fields.dump());
    EXPECT_EQ(r.status, 201) << r.body;
    return parsed(r).value("id", "");
  }

  std::unique_ptr<api::Server> server;
  std::string key;
  unsigned short port = 0;
};

TEST_F(ApiTest, OnlyTheHealthCheckGoesWithoutTheKeyAndTheKeyMustMatchExactly) {
  auto health = httpRequest(port, "GET", "/api/v1/health");
  EXPECT_EQ(health.status, 200);
  EXPECT_FALSE(parsed(health)["version"].get<std::string>().empty());

  struct Case {
    std::vector<std::string> headers;
    long status;
  };
  const Case cases[] = {
      {{}, 401},
      {{"Authorization: Bearer "}, 401},
      {{"Authorization: Bearer " + key.substr(0, key.size() - 1) + "b"}, 401},
      {{"Authorization: Bearer " + key + "a"}, 401},
      {{"Authorization: " + key}, 401},
      {{"Authorization: Basic " + key}, 401},
      {{"Authorization: Bearer " + key}, 200},
  };
  for (const auto& c : cases) {
    for (const char* target : {"/api/v1/avatars", "/api/v1/plugins"}) {
      auto r = httpRequest(port, "GET", target, {}, c.headers);
      EXPECT_EQ(r.status, c.status) << target << " " << (c.headers.empty() ? "" : c.headers[0]);
      if (r.status == 401) {
        EXPECT_EQ(parsed(r)["error"], "缺少接口密钥或密钥错误");
      }
    }
  }
  // A new key takes effect at once, without a restart.
  ASSERT_TRUE(server->apply(true, port, "k2"));
  EXPECT_EQ(call("GET", "/api/v1/avatars").status, 401);
  EXPECT_EQ(httpRequest(port, "GET", "/api/v1/avatars", {}, {"Authorization: Bearer k2"}).status,
            200);
}

TEST_F(ApiTest, ForeignHostOrOriginIsRefusedEvenWithTheKey) {
  const std::string own = "127.0.0.1:" + std::to_string(port);
  struct Case {
    std::vector<std::string> headers;
    long status;
  };
  const Case cases[] = {
      {{"Host: evil.example:" + std::to_string(port)}, 403},
      {{"Host: 127.0.0.1:" + std::to_string(port + 1)}, 403},
      {{"Origin: http://evil.example"}, 403},
      {{"Origin: http://" + own + ".evil.example"}, 403},
      {{"Origin: null"}, 403},
      {{"Origin: http://" + own}, 200},
      {{"Host: localhost:" + std::to_string(port)}, 200},
  };
  for (const auto& c : cases) {
    auto r = call("GET", "/api/v1/avatars", {}, c.headers);
    EXPECT_EQ(r.status, c.status) << c.headers[0];
    // No CORS: a page elsewhere may not read even what it is refused.
    EXPECT_EQ(r.headers.find("Access-Control-"), std::string::npos);
  }
  // The health check is open to any key holder or none, but never to a foreign page.
  EXPECT_EQ(httpRequest(port, "GET", "/api/v1/health", {}, {"Origin: http://evil.example"}).status,
            403);
}

TEST_F(ApiTest, AvatarLifecycleWithEachErrorCode) {
  // 400: the core's own validation, malformed JSON, a body that is no object.
  auto noName = call("POST", "/api/v1/avatars", R"({"emoji":"🐱"})");
  EXPECT_EQ(noName.status, 400);
  EXPECT_EQ(parsed(noName)["error"], "名称不能为空");
  auto broken = call("POST", "/api/v1/avatars", R"({"name": "x",)");
  EXPECT_EQ(broken.status, 400);
  EXPECT_EQ(parsed(broken)["error"], "请求体不是有效的 JSON");
  EXPECT_EQ(call("POST", "/api/v1/avatars", R"(["x"])").status, 400);

  std::string id = create({{"name", "店铺一"}, {"ua", "UA-API/1.0"}, {"unknown", 1}});
  ASSERT_FALSE(id.empty());
  auto got = parsed(call("GET", "/api/v1/avatars/" + id));
  EXPECT_EQ(got["name"], "店铺一");
  EXPECT_EQ(got["emoji"], "🦊");  // CreateAvatar's default
  EXPECT_EQ(got["status"], "stopped");
  EXPECT_FALSE(got.contains("unknown"));

  // 404 for every route that names an unknown avatar.
  for (auto [method, suffix] :
       std::vector<std::pair<std::string, std::string>>{{"GET", ""},
                                                        {"PATCH", ""},
                                                        {"DELETE", ""},
                                                        {"POST", "/start"},
                                                        {"POST", "/stop"},
                                                        {"GET", "/status"}}) {
    auto r = call(method, "/api/v1/avatars/no-such-id" + suffix, "{}");
    EXPECT_EQ(r.status, 404) << method << suffix;
    EXPECT_EQ(parsed(r)["error"], "镜户不存在") << method << suffix;
  }

  // 409 both ways: stop before it runs, start while it runs.
  auto early = call("POST", "/api/v1/avatars/" + id + "/stop");
  EXPECT_EQ(early.status, 409);
  EXPECT_EQ(parsed(early)["error"], "镜户未在运行");
  auto started = call("POST", "/api/v1/avatars/" + id + "/start");
  ASSERT_EQ(started.status, 200) << started.body;
  auto s = parsed(started);
  EXPECT_EQ(s["id"], id);
  int debugPort = s["debugPort"];
  EXPECT_GT(debugPort, 0);
  EXPECT_TRUE(s["webSocketDebuggerUrl"].get<std::string>().starts_with(
      "ws://127.0.0.1:" + std::to_string(debugPort) + "/devtools/browser/"))
      << s;
  // The same core as the page: the start shows in ListAvatars.
  auto list = app->ListAvatars();
  ASSERT_TRUE(list);
  EXPECT_EQ(list->at(0).Status, "running");
  auto status = parsed(call("GET", "/api/v1/avatars/" + id + "/status"));
  EXPECT_EQ(status["status"], "running");
  EXPECT_EQ(status["debugPort"], debugPort);
  auto again = call("POST", "/api/v1/avatars/" + id + "/start");
  EXPECT_EQ(again.status, 409);
  EXPECT_NE(parsed(again)["error"].get<std::string>().find("已在运行"), std::string::npos);

  auto stopped = call("POST", "/api/v1/avatars/" + id + "/stop");
  EXPECT_EQ(stopped.status, 200) << stopped.body;
  EXPECT_EQ(parsed(call("GET", "/api/v1/avatars/" + id + "/status"))["status"], "stopped");

  // A start the page made is stopped through the API, and the other way round.
  ASSERT_TRUE(app->StartAvatar(id));
  EXPECT_EQ(call("POST", "/api/v1/avatars/" + id + "/stop").status, 200);

  // 405 and an unknown address.
  EXPECT_EQ(call("PUT", "/api/v1/avatars/" + id).status, 405);
  EXPECT_EQ(call("GET", "/api/v1/nothing").status, 404);
  EXPECT_EQ(call("GET", "/api/v1/avatars/" + id + "/").status, 404);

  EXPECT_EQ(call("DELETE", "/api/v1/avatars/" + id).status, 200);
  EXPECT_EQ(call("GET", "/api/v1/avatars/" + id).status, 404);

  // 500: the core fails for a reason of its own (the browser exits at once).
  std::string other = create({{"name", "闪退"}});
  ScopedEnv mode("FAKE_BROWSER_MODE", "exit");
  auto failed = call("POST", "/api/v1/avatars/" + other + "/start");
  EXPECT_EQ(failed.status, 500) << failed.body;
  EXPECT_TRUE(parsed(failed)["error"].get<std::string>().starts_with("浏览器启动失败"))
      << failed.body;
  EXPECT_FALSE(parsed(failed)["error"].get<std::string>().empty());
}

TEST_F(ApiTest, PatchChangesOnlyTheSentKeysAndThePasswordIsNeverReturned) {
  std::string id = create({{"name", "代理镜户"},
                           {"proxyType", "socks5"},
                           {"proxyHost", "10.0.0.1"},
                           {"proxyPort", 1080},
                           {"proxyUser", "u"},
                           {"proxyPass", "s3cret"},
                           {"startupUrls", {"https://a.example"}},
                           {"group", "店铺"}});
  auto before = app->GetAvatar(id);
  EXPECT_EQ(before->Group, "店铺");
  ASSERT_TRUE(before);

  auto patched = call("PATCH", "/api/v1/avatars/" + id,
                      R"({"name":"改名","status":"running","id":"other","nonsense":[1]})");
  ASSERT_EQ(patched.status, 200) << patched.body;
  auto after = app->GetAvatar(id);
  ASSERT_TRUE(after);
  models::Avatar expected = *before;
  expected.Name = "改名";
  EXPECT_EQ(*after, expected);  // the password too is kept, and the core's fields are its own

  // The password can be written and then reads as set, never as text, on every route.
  ASSERT_EQ(call("PATCH", "/api/v1/avatars/" + id, R"({"proxyPass":"new-pass"})").status, 200);
  EXPECT_EQ(app->GetAvatar(id)->ProxyPass, "new-pass");
  std::string plain = create({{"name", "无代理"}});
  for (const std::string& target : std::vector<std::string>{
           "/api/v1/avatars", "/api/v1/avatars/" + id, "/api/v1/avatars/" + plain}) {
    auto r = call("GET", target);
    EXPECT_EQ(r.body.find("new-pass"), std::string::npos) << target;
    EXPECT_EQ(r.body.find("s3cret"), std::string::npos) << target;
  }
  auto list = parsed(call("GET", "/api/v1/avatars"));
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["proxyPass"], "");
  EXPECT_EQ(list[0]["proxyPasswordSet"], true);
  EXPECT_EQ(list[0]["group"], "店铺");  // the list without passwords keeps the group
  EXPECT_EQ(list[1]["proxyPasswordSet"], false);
  EXPECT_EQ(list[0]["proxyHost"], "10.0.0.1");
  EXPECT_EQ(parsed(patched)["proxyPass"], "");

  // Wrong types get the bridge's own words, and nothing changes.
  for (const char* body : {R"({"proxyPort":"80"})", R"({"startupUrls":"x"})", R"({"showTitle":1})",
                           R"({"proxyPort":1.5})"}) {
    auto r = call("PATCH", "/api/v1/avatars/" + id, body);
    EXPECT_EQ(r.status, 400) << body;
    auto bridgeText = bridge::Bridge::CheckCall("UpdateAvatar", std::string("[") + body + "]");
    ASSERT_FALSE(bridgeText) << body;
    EXPECT_EQ(parsed(r)["error"], bridgeText.error().message) << body;
  }
  auto created = call("POST", "/api/v1/avatars", R"({"name":"x","pluginIds":[1]})");
  EXPECT_EQ(created.status, 400);
  EXPECT_EQ(parsed(created)["error"],
            bridge::Bridge::CheckCall("CreateAvatar", R"([{"name":"x","pluginIds":[1]}])")
                .error()
                .message);
  EXPECT_EQ(app->GetAvatar(id)->ProxyPort, 1080);
  EXPECT_EQ(app->ListAvatars()->size(), 2u);
}

TEST_F(ApiTest, OversizedAndUnfinishedBodiesAreDroppedAndTheServerGoesOn) {
  std::string id = create({{"name", "原样"}});
  std::string big = R"({"name":")" + std::string(1024 * 1024, 'x') + R"("})";
  auto r = call("PATCH", "/api/v1/avatars/" + id, big);
  EXPECT_EQ(r.status, 413);
  EXPECT_EQ(app->GetAvatar(id)->Name, "原样");

  // A request that announces a body and never sends it all is closed after the read time-out.
  namespace asio = boost::asio;
  asio::io_context ioc;
  asio::ip::tcp::socket socket(ioc);
  socket.connect({asio::ip::address_v4::loopback(), port});
  std::string head =
      "PATCH /api/v1/avatars/" + id + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
      "\r\nAuthorization: Bearer " + key + "\r\nContent-Length: 100\r\n\r\n{\"name\":\"";
  asio::write(socket, asio::buffer(head));
  auto start = Clock::now();
  std::string rest;
  boost::system::error_code ec;
  asio::read(socket, asio::dynamic_buffer(rest), ec);  // until the server closes
  EXPECT_TRUE(ec == asio::error::eof || ec == asio::error::connection_reset) << ec.message();
  EXPECT_TRUE(rest.empty()) << rest;
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(10));
  EXPECT_EQ(app->GetAvatar(id)->Name, "原样");
  EXPECT_EQ(call("GET", "/api/v1/avatars/" + id).status, 200);

  // A kept-alive connection that waits between requests longer than one request may take is
  // no slow request: its next request is answered.
  namespace http = boost::beast::http;
  asio::ip::tcp::socket kept(ioc);
  kept.connect({asio::ip::address_v4::loopback(), port});
  boost::beast::flat_buffer buffer;
  for (int round = 0; round < 2; ++round) {
    http::request<http::empty_body> req{http::verb::get, "/api/v1/avatars/" + id, 11};
    req.set(http::field::host, "127.0.0.1:" + std::to_string(port));
    req.set(http::field::authorization, "Bearer " + key);
    http::write(kept, req);
    http::response<http::string_body> res;
    http::read(kept, buffer, res, ec);
    ASSERT_FALSE(ec) << round << " " << ec.message();
    EXPECT_EQ(res.result_int(), 200u);
    EXPECT_TRUE(res.keep_alive());
    std::this_thread::sleep_for(std::chrono::milliseconds(700));  // the read time-out is 300 ms
  }
}

TEST_F(ApiTest, FiftyConcurrentRequestsAreAllAnsweredWhileAStartWaits) {
  std::string id = create({{"name", "慢启动"}});
  std::string other = create({{"name", "旁观"}});
  // The browser never opens its port, so the start waits until it is stopped.
  ScopedEnv mode("FAKE_BROWSER_MODE", "no-port");
  auto start = std::async(std::launch::async,
                          [&] { return call("POST", "/api/v1/avatars/" + id + "/start"); });
  for (int i = 0; i < 200 && !app->BrowserActive(id); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(app->BrowserActive(id));

  std::vector<std::future<HttpResult>> requests;
  for (int i = 0; i < 50; ++i) {
    std::string target = i % 2 ? "/api/v1/avatars" : "/api/v1/avatars/" + other + "/status";
    requests.push_back(
        std::async(std::launch::async, [this, target] { return call("GET", target); }));
  }
  int answered = 0;
  for (auto& f : requests) {
    auto r = f.get();
    EXPECT_EQ(r.status, 200) << r.body;
    if (r.status == 200 && parsed(r).is_discarded() == false) ++answered;
  }
  EXPECT_EQ(answered, 50);
  EXPECT_EQ(start.wait_for(std::chrono::seconds(0)), std::future_status::timeout);

  // Stopping while it starts calls the start off; both are answered.
  EXPECT_EQ(call("POST", "/api/v1/avatars/" + id + "/stop").status, 200);
  auto started = start.get();
  EXPECT_NE(started.status, 200);
  EXPECT_EQ(parsed(started)["error"], "启动已取消");
}

TEST_F(ApiTest, SwitchingOffOrMovingClosesTheOldAddressAndATakenPortIsReported) {
  ASSERT_EQ(call("GET", "/api/v1/avatars").status, 200);
  ASSERT_TRUE(server->apply(false, port, key));
  EXPECT_EQ(call("GET", "/api/v1/avatars").status, 0);

  ASSERT_TRUE(server->apply(true, port, key));
  EXPECT_EQ(call("GET", "/api/v1/avatars").status, 200);

  // A port another program holds: the error says so and the API serves on where it was.
  namespace asio = boost::asio;
  asio::io_context ioc;
  asio::ip::tcp::acceptor taken(ioc, {asio::ip::address_v4::loopback(), 0});
  int busy = taken.local_endpoint().port();
  auto moved = server->apply(true, busy, key);
  ASSERT_FALSE(moved);
  EXPECT_EQ(moved.error().message,
            "端口 " + std::to_string(busy) + " 已被其他程序占用，请换一个端口");
  EXPECT_EQ(server->port(), port);
  EXPECT_EQ(call("GET", "/api/v1/avatars").status, 200);
}

TEST_F(ApiTest, SettingsKeepTheKeySealedAndApplyWithoutRestart) {
  // The App drives the attached host: enabling, a new port, a new key.
  app->attachApi(server.get());
  auto s = app->GetApiSettings();
  ASSERT_TRUE(s) << s.error().message;
  EXPECT_FALSE(s->enabled);
  EXPECT_EQ(s->port, kDefaultApiPort);
  EXPECT_EQ(s->key.size(), 64u);
  EXPECT_EQ(s->address, "http://127.0.0.1:" + std::to_string(kDefaultApiPort));
  EXPECT_EQ(app->GetApiSettings()->key, s->key);  // made once, then kept

  // Only sealed in the settings table.
  std::string db;
  {
    std::ifstream in(dataDir() / "data.db", std::ios::binary);
    db.assign(std::istreambuf_iterator<char>(in), {});
  }
  EXPECT_EQ(db.find(s->key), std::string::npos);
  EXPECT_NE(db.find("api_key"), std::string::npos);

  EXPECT_FALSE(app->SetApiPort(80));
  EXPECT_FALSE(app->SetApiPort(70000));
  // A port of our own choosing that is free now.
  int free = 0;
  {
    namespace asio = boost::asio;
    asio::io_context ioc;
    asio::ip::tcp::acceptor probe(ioc, {asio::ip::address_v4::loopback(), 0});
    free = probe.local_endpoint().port();
  }
  ASSERT_TRUE(app->SetApiPort(free));
  auto on = app->SetApiEnabled(true);
  ASSERT_TRUE(on) << on.error().message;
  EXPECT_TRUE(on->enabled);
  EXPECT_EQ(server->port(), free);
  auto health = httpRequest(static_cast<unsigned short>(free), "GET", "/api/v1/avatars", {},
                            {"Authorization: Bearer " + on->key});
  EXPECT_EQ(health.status, 200);

  auto renewed = app->NewApiKey();
  ASSERT_TRUE(renewed);
  EXPECT_NE(renewed->key, on->key);
  EXPECT_EQ(httpRequest(static_cast<unsigned short>(free), "GET", "/api/v1/avatars", {},
                        {"Authorization: Bearer " + on->key})
                .status,
            401);
  EXPECT_EQ(httpRequest(static_cast<unsigned short>(free), "GET", "/api/v1/avatars", {},
                        {"Authorization: Bearer " + renewed->key})
                .status,
            200);

  ASSERT_TRUE(app->SetApiEnabled(false));
  EXPECT_EQ(server->port(), 0);

  // Through the bridge, as the page calls them.
  bridge::Bridge b(*app);
  auto got = b.CallNow("GetApiSettings", "[]");
  ASSERT_TRUE(got.ok) << got.body;
  auto j = json::parse(got.body);
  EXPECT_EQ(j["enabled"], false);
  EXPECT_EQ(j["port"], free);
  EXPECT_EQ(j["key"], renewed->key);
  EXPECT_EQ(b.CallNow("SetApiEnabled", R"(["yes"])").body,
            "参数解析失败: SetApiEnabled 的第 1 个参数应为布尔值");
  EXPECT_EQ(b.CallNow("SetApiPort", R"([1.5])").body,
            "参数解析失败: SetApiPort 的第 1 个参数应为整数");
  EXPECT_EQ(b.CallNow("SetApiPort", R"([80])").body, "端口应在 1024 到 65535 之间");
}

TEST_F(ApiTest, AKeySealedUnderAnotherSecretIsReplacedInsteadOfLockingTheSettingsAway) {
  auto first = app->GetApiSettings();
  ASSERT_TRUE(first) << first.error().message;
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((dataDir() / "data.db").c_str(), &db), SQLITE_OK);
    // Well formed, but sealed with a key this machine does not have.
    const std::string foreign = "pv1:" + std::string(80, 'A');
    const std::string sql = "UPDATE settings SET value = '" + foreign + "' WHERE key = 'api_key'";
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    EXPECT_EQ(sqlite3_changes(db), 1);
    sqlite3_close(db);
  }
  auto read = app->GetApiSettings();
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_EQ(read->key.size(), 64u);
  EXPECT_NE(read->key, first->key);
  EXPECT_EQ(app->GetApiSettings()->key, read->key);  // sealed anew, so it opens from now on
}

}  // namespace
}  // namespace pluvara::testing
