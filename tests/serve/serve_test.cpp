// The real pluvara-serve binary over loopback HTTP: who may call, what a call answers, the
// dialog queue and the event stream.

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <thread>

#include "internal/shell/page_assets.hpp"
#include "tests/serve/http_client.hpp"
#include "tests/serve/serve_process.hpp"
#include "tests/support/temp_dir.hpp"

namespace pluvara::testing {
namespace {

using nlohmann::json;

class ServeTest : public ::testing::Test {
 protected:
  void SetUp() override { start(); }

  void TearDown() override {
    if (serve_) {
      EXPECT_EQ(serve_->stop(), 0) << "pluvara-serve should end cleanly on SIGTERM";
    }
  }

  void start() {
    serve_.emplace(PLUVARA_SERVE_BINARY);
    ASSERT_NE(serve_->port(), 0) << "first line: " << serve_->firstLine();
  }

  unsigned short port() const { return serve_->port(); }
  std::string tokenHeader() const { return "X-Pluvara-Token: " + serve_->token(); }

  HttpResult call(const std::string& op, const std::string& args,
                  std::vector<std::string> headers = {}) {
    headers.push_back(tokenHeader());
    headers.push_back("Content-Type: application/json");
    return httpRequest(port(), "POST", "/call/" + op, args, headers);
  }

  // The parsed answer of a call that must come back as 200 JSON.
  json answer(const std::string& op, const std::string& args = "[]") {
    auto r = call(op, args);
    EXPECT_EQ(r.status, 200) << op << ": " << r.body;
    EXPECT_EQ(r.contentType, "application/json") << op;
    return json::parse(r.body, nullptr, false);
  }

  TempDir appData_;
  ScopedEnv appDataEnv_{"APPDATA", appData_.path().c_str()};
  ScopedEnv keepAliveEnv_{"PLUVARA_SERVE_KEEPALIVE_MS", "200"};
  ScopedEnv portEnv_{"PLUVARA_SERVE_PORT", nullptr};
  std::optional<ServeProcess> serve_;
};

TEST_F(ServeTest, FirstLineNamesLoopbackAddressAndRandomToken) {
  EXPECT_EQ(serve_->token().size(), 64u);
  TempDir otherData;
  ScopedEnv otherAppData("APPDATA", otherData.path().c_str());
  ServeProcess second(PLUVARA_SERVE_BINARY);
  EXPECT_NE(second.token(), serve_->token());
  EXPECT_NE(second.port(), serve_->port());
  EXPECT_EQ(second.stop(), 0);
}

TEST_F(ServeTest, RefusesForeignOrUnauthenticatedRequestsWithoutEffect) {
  const std::string host = "127.0.0.1:" + std::to_string(port());
  const std::string avatar = R"([{"name":"不该出现"}])";
  struct Case {
    const char* what;
    std::vector<std::string> headers;
    std::string target;
  };
  const std::vector<Case> cases = {
      {"no token", {}, "/call/CreateAvatar"},
      {"wrong token", {"X-Pluvara-Token: " + std::string(64, '0')}, "/call/CreateAvatar"},
      {"token one character short",
       {"X-Pluvara-Token: " + serve_->token().substr(1)},
       "/call/CreateAvatar"},
      {"token only in the query of a call", {}, "/call/CreateAvatar?token=" + serve_->token()},
      {"rebound host name",
       {tokenHeader(), "Host: evil.example:" + std::to_string(port())},
       "/call/CreateAvatar"},
      {"loopback host with another port",
       {tokenHeader(), "Host: 127.0.0.1:1"},
       "/call/CreateAvatar"},
      {"host with our port as a prefix",
       {tokenHeader(), "Host: 127.0.0.1:" + std::to_string(port()) + "0"},
       "/call/CreateAvatar"},
      {"foreign origin", {tokenHeader(), "Origin: http://evil.example"}, "/call/CreateAvatar"},
      {"opaque origin", {tokenHeader(), "Origin: null"}, "/call/CreateAvatar"},
      {"https origin", {tokenHeader(), "Origin: https://" + host}, "/call/CreateAvatar"},
  };
  for (const auto& c : cases) {
    auto r = httpRequest(port(), "POST", c.target, avatar, c.headers);
    EXPECT_EQ(r.status, 403) << c.what << ": " << r.body;
    EXPECT_EQ(r.body.find("ok"), std::string::npos) << c.what;
  }
  EXPECT_EQ(answer("ListAvatars"), json::parse(R"({"ok":[]})"));

  // The page and the event stream take the token from the query, and only the right one.
  EXPECT_EQ(httpRequest(port(), "GET", "/").status, 403);
  EXPECT_EQ(httpRequest(port(), "GET", "/?token=" + std::string(64, 'a')).status, 403);
  EXPECT_EQ(httpRequest(port(), "GET", "//index.html").status, 403);
  EXPECT_EQ(httpRequest(port(), "GET", "/events").status, 403);
  EXPECT_EQ(httpRequest(port(), "POST", "/test/dialog", R"({"answers":["/x.zip"]})").status, 403);
  EXPECT_EQ(answer("PickZip"), json::parse(R"({"ok":""})")) << "refused answers must not queue";

  // The page's own origin and localhost are ours.
  for (const auto& origin : {"http://" + host, "http://localhost:" + std::to_string(port())}) {
    EXPECT_EQ(call("ListAvatars", "[]", {"Origin: " + origin}).status, 200) << origin;
  }
  EXPECT_EQ(call("ListAvatars", "[]", {"Host: localhost:" + std::to_string(port())}).status, 200);
}

TEST_F(ServeTest, ServesThePageWithTokenAndAssetsWithout) {
  auto page = httpRequest(port(), "GET", "/?token=" + serve_->token());
  ASSERT_EQ(page.status, 200);
  EXPECT_EQ(page.contentType, "text/html; charset=utf-8");
  EXPECT_NE(page.body.find("id=\"root\""), std::string::npos);
  EXPECT_NE(
      page.headers.find("Content-Security-Policy: " + std::string(shell::contentSecurityPolicy())),
      std::string::npos)
      << page.headers;

  int assets = 0;
  for (const auto& file : shell::embeddedFiles()) {
    if (std::string_view(file.path) == "index.html") continue;
    ++assets;
    auto r = httpRequest(port(), "GET", "/" + std::string(file.path));
    EXPECT_EQ(r.status, 200) << file.path;
    EXPECT_EQ(r.contentType, shell::mimeType(file.path)) << file.path;
    EXPECT_EQ(r.body.size(), file.size) << file.path;
    EXPECT_NE(r.headers.find("Content-Security-Policy:"), std::string::npos) << file.path;
  }
  EXPECT_GT(assets, 0) << "the page has at least its script";

  auto missing = httpRequest(port(), "GET", "/assets/none.js", {}, {tokenHeader()});
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(httpRequest(port(), "GET", "/assets/none.js").status, 403);
}

TEST_F(ServeTest, CallsReachTheCoreAndAnswerAsJson) {
  EXPECT_EQ(answer("ListAvatars"), json::parse(R"({"ok":[]})"));
  EXPECT_EQ(answer("GetBrowserMode"), json::parse(R"({"ok":"auto"})"));

  auto created =
      answer("CreateAvatar", R"([{"name":"店铺一号","emoji":"🦊","proxyPort":7890}])");
  ASSERT_TRUE(created.contains("ok")) << created;
  const std::string id = created["ok"].value("id", "");
  EXPECT_EQ(id.size(), 36u);

  auto list = answer("ListAvatars");
  ASSERT_EQ(list["ok"].size(), 1u) << list;
  EXPECT_EQ(list["ok"][0]["id"], id);
  EXPECT_EQ(list["ok"][0]["name"], "店铺一号");
  EXPECT_EQ(list["ok"][0]["proxyPort"], 7890);

  auto renamed = created["ok"];
  renamed["name"] = "店铺二号";
  EXPECT_EQ(answer("UpdateAvatar", json::array({renamed}).dump()), json::parse(R"({"ok":null})"));
  EXPECT_EQ(answer("ListAvatars")["ok"][0]["name"], "店铺二号");

  // An operation's own failure is an answer too, with its text.
  EXPECT_EQ(answer("CreateAvatar", R"([{"name":""}])"), json::parse(R"({"error":"名称不能为空"})"));
  EXPECT_EQ(answer("ListAvatars")["ok"].size(), 1u);
}

TEST_F(ServeTest, UndecodableArgumentsAreRefusedWithReadableText) {
  struct Case {
    const char* op;
    const char* args;
    const char* mentions;  // a word the text must carry so the reader knows what was wrong
  };
  const Case cases[] = {
      {"CreateAvatar", R"([{"name":"x","proxyPort":7890.5}])", "proxyPort"},
      {"CreateAvatar", "not json", ""},
      {"DeleteAvatar", "[42]", ""},
      {"NoSuchOperation", "[]", "NoSuchOperation"},
  };
  for (const auto& c : cases) {
    auto r = answer(c.op, c.args);
    ASSERT_TRUE(r.is_object() && r.contains("error")) << c.op << " " << c.args << ": " << r;
    const std::string text = r["error"];
    EXPECT_FALSE(text.empty()) << c.op << " " << c.args;
    EXPECT_NE(text.find(c.mentions), std::string::npos) << text;
  }
  EXPECT_EQ(answer("ListAvatars"), json::parse(R"({"ok":[]})"));
}

TEST_F(ServeTest, ManyCallsInFlightEachGetTheirOwnAnswer) {
  constexpr int kCalls = 8;
  std::vector<std::thread> threads;
  std::vector<HttpResult> results(kCalls);
  for (int i = 0; i < kCalls; ++i) {
    threads.emplace_back([&, i] {
      results[i] =
          call("CreateAvatar", json::array({{{"name", "镜户" + std::to_string(i)}}}).dump());
    });
  }
  for (auto& t : threads) t.join();
  std::set<std::string> names;
  for (int i = 0; i < kCalls; ++i) {
    ASSERT_EQ(results[i].status, 200);
    auto body = json::parse(results[i].body);
    EXPECT_EQ(body["ok"]["name"], "镜户" + std::to_string(i)) << body;
  }
  const json list = answer("ListAvatars");
  for (const auto& a : list["ok"]) names.insert(a["name"].get<std::string>());
  EXPECT_EQ(names.size(), static_cast<size_t>(kCalls));
}

TEST_F(ServeTest, FileDialogsAnswerFromTheQueueThenCancel) {
  auto queued = httpRequest(port(), "POST", "/test/dialog",
                            R"({"answers":["/tmp/一.zip","/tmp/two.zip"]})", {tokenHeader()});
  EXPECT_EQ(queued.status, 200) << queued.body;
  EXPECT_EQ(answer("PickZip"), json::parse(R"({"ok":"/tmp/一.zip"})"));
  EXPECT_EQ(answer("PickBrowserPath"), json::parse(R"({"ok":"/tmp/two.zip"})"));
  EXPECT_EQ(answer("PickZip"), json::parse(R"({"ok":""})")) << "an empty queue cancels";

  for (const char* bad : {"[]", R"({"answers":"/x.zip"})", R"({"answers":[1]})", "{"}) {
    auto r = httpRequest(port(), "POST", "/test/dialog", bad, {tokenHeader()});
    EXPECT_EQ(r.status, 400) << bad;
  }
  EXPECT_EQ(answer("PickZip"), json::parse(R"({"ok":""})"));
}

TEST_F(ServeTest, EventsEmittedBeforeAnyListenerAreHeldThenStreamed) {
  auto browserDir = appData_ / "pluvara" / "browser" / "chromium-1321438";
  std::filesystem::create_directories(browserDir);
  std::ofstream(browserDir / "chrome") << "#!/bin/sh\n";
  const std::string exe = (browserDir / "chrome").string();
  const std::string frame = "event: browser:download-progress\ndata: [100]\n\n";

  // Nobody listens yet: the emission must wait for the first listener.
  EXPECT_EQ(answer("DownloadBrowser"), json({{"ok", exe}}));
  {
    EventReader events(port(), "/events?token=" + serve_->token());
    ASSERT_TRUE(events.waitFor(frame)) << events.text();

    // While it listens, a new emission arrives at once, after the held one.
    EXPECT_EQ(answer("DownloadBrowser"), json({{"ok", exe}}));
    ASSERT_TRUE(events.waitFor(frame + frame)) << events.text();
    EXPECT_TRUE(events.waitFor(": keep-alive\n\n")) << "idle streams carry comments";
  }
  // The held event went to the first listener and is not replayed.
  EventReader later(port(), "/events?token=" + serve_->token());
  ASSERT_TRUE(later.waitFor(": keep-alive")) << later.text();
  EXPECT_EQ(later.text().find("event:"), std::string::npos) << later.text();
}

TEST_F(ServeTest, PortComesFromTheEnvironment) {
  unsigned short freePort = 0;
  {
    boost::asio::io_context ioc;
    boost::asio::ip::tcp::acceptor probe(ioc, {boost::asio::ip::address_v4::loopback(), 0});
    freePort = probe.local_endpoint().port();
  }
  ScopedEnv fixed("PLUVARA_SERVE_PORT", std::to_string(freePort).c_str());
  TempDir otherData;
  ScopedEnv otherAppData("APPDATA", otherData.path().c_str());
  ServeProcess pinned(PLUVARA_SERVE_BINARY);
  EXPECT_EQ(pinned.port(), freePort);
  EXPECT_EQ(httpRequest(freePort, "POST", "/call/ListAvatars", "[]",
                        {"X-Pluvara-Token: " + pinned.token()})
                .status,
            200);
  EXPECT_EQ(pinned.stop(), 0);
}

}  // namespace
}  // namespace pluvara::testing
