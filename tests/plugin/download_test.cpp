#include "internal/platform/http_fetch.hpp"
#include "tests/plugin/http_server.hpp"
#include "tests/plugin/plugin_fixture.hpp"

namespace pluvara::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::StartsWith;
using Server = LoopbackServer;

// Streams n zero bytes in chunks; stops early when the client hangs up.
void sendZeros(boost::asio::ip::tcp::socket& s, std::int64_t n) {
  const std::string chunk(1 << 20, '\0');
  boost::system::error_code ec;
  while (n > 0 && !ec) {
    auto part = static_cast<std::size_t>(std::min<std::int64_t>(n, chunk.size()));
    boost::asio::write(s, boost::asio::buffer(chunk.data(), part), ec);
    n -= static_cast<std::int64_t>(part);
  }
}

class DownloadTest : public PluginTest {
 protected:
  void SetUp() override {
    PluginTest::SetUp();
    auto zip = archive({{"manifest.json", manifestJson("Fetched")}, {"bg.js", "1"}});
    zipBytes = readFile(zip);
  }

  void route(const Server::Request& r, boost::asio::ip::tcp::socket& s, Server& server) {
    const std::string& t = r.target;
    auto withLength = [](int status, const std::string& body) {
      return Server::head(status, "Content-Length: " + std::to_string(body.size()) + "\r\n") + body;
    };
    if (t == "/ok.zip" || t == "/my%20ext/%E6%89%A9%E5%B1%95%201.zip?v=a%20b") {
      Server::send(s, withLength(200, zipBytes));
    } else if (t == "/redirect") {
      Server::send(s, Server::head(302, "Location: /hop\r\nContent-Length: 0\r\n"));
    } else if (t == "/hop") {
      Server::send(s, Server::head(301, "Location: /ok.zip\r\nContent-Length: 0\r\n"));
    } else if (t == "/404") {
      Server::send(s, withLength(404, "not here"));
    } else if (t == "/204") {
      Server::send(s, Server::head(204));
    } else if (t == "/206") {
      Server::send(s, withLength(206, zipBytes));
    } else if (t == "/empty") {
      Server::send(s, withLength(200, ""));
    } else if (t == "/declared-too-big") {
      Server::send(s, Server::head(200, "Content-Length: 209715201\r\n") + "PK");
      server.stall(std::chrono::seconds(30));
    } else if (t == "/endless") {
      Server::send(s, Server::head(200));
      sendZeros(s, std::int64_t{300} << 20);
    } else if (t == "/exactly-200MiB") {
      Server::send(s, Server::head(200));
      sendZeros(s, 209715200);
    } else if (t == "/stall-body") {
      Server::send(s, Server::head(200, "Content-Length: 1000\r\n") + "PK\x03\x04");
      server.stall(std::chrono::seconds(30));
    } else if (t == "/stall-head") {
      server.stall(std::chrono::seconds(30));
    } else if (t == "/page") {
      Server::send(s, withLength(200, "<!doctype html><title>login</title>"));
    } else {
      Server::send(s, withLength(500, "unexpected"));
    }
  }

  Server server{[this](const Server::Request& r, boost::asio::ip::tcp::socket& s, Server& srv) {
    route(r, s, srv);
  }};
  std::string zipBytes;
  TempDir tmp;
  ScopedEnv tmpdir{"TMPDIR", tmp.path().c_str()};
};

TEST_F(DownloadTest, ImportsTheDownloadedArchive) {
  for (const char* path : {"/ok.zip", "/redirect"}) {
    SCOPED_TRACE(path);
    auto p = manager->ImportFromURL(server.url(path));
    ASSERT_TRUE(p) << p.error().message;
    EXPECT_EQ(p->Name, "Fetched");
    EXPECT_TRUE(fs::exists(fs::path(p->DirPath) / "bg.js"));
    // The record names the temporary file, which is gone once the call returns.
    fs::path source = p->SourceZip;
    EXPECT_EQ(source.parent_path(), tmp.path());
    EXPECT_THAT(source.filename().string(), StartsWith("pluvara-ext-"));
    EXPECT_EQ(source.extension(), ".zip");
    EXPECT_FALSE(fs::exists(source));
    EXPECT_TRUE(treeOf(tmp.path()).empty());
  }
  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 4u);
  for (const auto& r : seen) EXPECT_EQ(r.userAgent, plugin::kDownloadUserAgent);
  EXPECT_EQ(records().size(), 2u);
}

// Links as users paste them: spaces and Chinese in the path, and links already encoded, which
// must not be encoded twice. All reach the same resource.
TEST_F(DownloadTest, LinksWithSpacesAndNonAsciiAreEncoded) {
  const std::string wire = "/my%20ext/%E6%89%A9%E5%B1%95%201.zip?v=a%20b";
  for (const std::string& path :
       std::vector<std::string>{"/my ext/扩展 1.zip?v=a b", wire, "/my%20ext/扩展 1.zip?v=a%20b"}) {
    SCOPED_TRACE(path);
    auto p = manager->ImportFromURL(server.url(path));
    ASSERT_TRUE(p) << p.error().message;
    EXPECT_EQ(p->Name, "Fetched");
  }
  for (const auto& r : server.requests()) EXPECT_EQ(r.target, wire);
  // A stray "%" is sent as "%25"; the host is never touched.
  EXPECT_EQ(platform::encodeRequestURL("http://h:1/100%/a%2"), "http://h:1/100%25/a%252");
  EXPECT_EQ(platform::encodeRequestURL("http://ex ample.com/a b"), "http://ex ample.com/a%20b");
}

TEST_F(DownloadTest, FailuresLeaveNothingBehind) {
  struct Case {
    std::string url;
    std::string error;  // exact, or a prefix when it ends with ": "
  };
  const std::vector<Case> cases = {
      {"HTTPS://example.com/x.zip", "仅支持 http/https 链接"},
      {"ftp://example.com/x.zip", "仅支持 http/https 链接"},
      {" http://example.com/x.zip", "仅支持 http/https 链接"},
      {"", "仅支持 http/https 链接"},
      {"http://exa mple.com/x.zip", "请求构建失败: "},
      {"http://127.0.0.1:1/x.zip", "下载失败: 无法连接服务器 (127.0.0.1:1)"},
      {server.url("/404"), "下载失败: HTTP 404"},
      {server.url("/204"), "下载失败: HTTP 204"},
      {server.url("/206"), "下载失败: HTTP 206"},
      {server.url("/empty"), "下载内容为空"},
      {server.url("/declared-too-big"), "文件过大（>200MB）"},
      {server.url("/endless"), "文件过大（>200MB）"},
      {server.url("/page"), "解压失败: "},
      // Exactly the cap passes both size tests and reaches the archive reader.
      {server.url("/exactly-200MiB"), "解压失败: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto p = manager->ImportFromURL(c.url);
    ASSERT_FALSE(p);
    if (c.error.ends_with(": ")) {
      EXPECT_THAT(p.error().message, StartsWith(c.error));
      EXPECT_NE(p.error().message, c.error) << "the wrapped text is missing";
    } else {
      EXPECT_EQ(p.error().message, c.error);
    }
    // One short line a user can read, not the HTTP client's paragraph.
    EXPECT_EQ(p.error().message.find('\n'), std::string::npos);
    EXPECT_LT(p.error().message.size(), 120u);
    EXPECT_TRUE(treeOf(tmp.path()).empty()) << ::testing::PrintToString(treeOf(tmp.path()));
    expectNothingLeft();
  }
}

TEST_F(DownloadTest, TimeLimitCoversHeadersAndBody) {
  auto quick = plugin::NewManager(data(), db.get(), {std::chrono::milliseconds(400)});
  ASSERT_TRUE(quick);
  struct Case {
    const char* path;
    const char* error;
  };
  for (const Case c : {Case{"/stall-head", "下载失败: "}, Case{"/stall-body", "下载中断: "}}) {
    SCOPED_TRACE(c.path);
    auto p = (*quick)->ImportFromURL(server.url(c.path));
    ASSERT_FALSE(p);
    EXPECT_THAT(p.error().message, StartsWith(c.error));
    EXPECT_TRUE(treeOf(tmp.path()).empty());
    expectNothingLeft();
  }
}

TEST_F(DownloadTest, TempDirectoryThatCannotBeWritten) {
  ScopedEnv missing("TMPDIR", (tmp / "missing").c_str());
  auto p = manager->ImportFromURL(server.url("/ok.zip"));
  ASSERT_FALSE(p);
  EXPECT_THAT(p.error().message, StartsWith("创建临时文件失败: "));
  EXPECT_TRUE(server.requests().empty());
}

}  // namespace
}  // namespace pluvara::testing
