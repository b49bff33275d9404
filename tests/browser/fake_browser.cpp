// A stand-in for a Chromium-family browser. It records how it was started, serves
// /json/version and a minimal DevTools WebSocket on its --remote-debugging-port, and misbehaves
// on request.
//
// Environment:
//   FAKE_BROWSER_RECORD   file to write {"exe", "pid", "args": [...], "env": [...]} to (beside the
//                         executable, "fake_browser.record"); DevTools traffic is appended to
//                         the same path with ".log" added, one line per event
//   FAKE_BROWSER_MODE     "exit" (exit at once), "ignore-close" (answer Browser.close, keep
//                         running), "silent-http" (accept connections, never answer),
//                         "no-port" (never open the port); anything else behaves
//   FAKE_BROWSER_EXIT_ON  exit at once, like "exit", when any argument contains this text, so one
//                         avatar of many can fail to start
//   FAKE_BROWSER_VERSION  the line "--version" prints (default a Google Chrome version); the
//                         probe starts nothing and records nothing
//   FAKE_BROWSER_LIFETIME seconds until it exits by itself (default 120), so a failed test never
//                         leaves it behind for long
//
// DevTools commands beyond the usual ones, for testing the client:
//   Fake.hang         never answered
//   Fake.events       params {"count": n}: n events "Fake.tick" {"n": i} precede the answer
//   Fake.drop         the connection is closed without an answer
//   Target.attachToTarget  a session event "Fake.sessionEvent" with the new sessionId precedes
//                     the answer
// Every answer echoes "params" under result.echo and the sessionId, if any. Target.getTargets
// lists one page, "PAGE-1", and one service worker. The browser address is
// /devtools/browser/fake-<pid>; a WebSocket asked for at any other path gets 404.

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

extern char** environ;

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;
using json = nlohmann::json;

namespace {

std::string recordPath;
std::mutex logMu;
int debugPort = 0;
// Like a real browser's GUID: each fake answers only at its own browser address.
std::string browserPath;

void logLine(const std::string& line) {
  std::lock_guard lock(logMu);
  std::ofstream out(recordPath + ".log", std::ios::app);
  out << line << "\n";
}

std::string envOr(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  return v ? v : fallback;
}

void serveWebSocket(tcp::socket socket, const http::request<http::string_body>& req) {
  if (req.target() != browserPath) {
    logLine("refused:" + std::string(req.target()));
    http::response<http::string_body> res{http::status::not_found, req.version()};
    res.prepare_payload();
    beast::error_code ignored;
    http::write(socket, res, ignored);
    return;
  }
  auto origin = req.find(http::field::origin);
  logLine(origin == req.end() ? "origin:none" : "origin:" + std::string(origin->value()));
  websocket::stream<tcp::socket> ws(std::move(socket));
  ws.accept(req);
  ws.text(true);
  const std::string mode = envOr("FAKE_BROWSER_MODE", "");
  int sessions = 0;
  for (;;) {
    beast::flat_buffer buffer;
    ws.read(buffer);
    json msg = json::parse(beast::buffers_to_string(buffer.data()), nullptr, false);
    if (!msg.is_object()) continue;
    std::string method = msg.value("method", "");
    std::string sessionId = msg.value("sessionId", "");
    logLine("method:" + method + (sessionId.empty() ? "" : " session:" + sessionId) +
            " params:" + msg.value("params", json::object()).dump());
    auto send = [&](const json& j) { ws.write(net::buffer(j.dump())); };
    json result = {{"echo", msg.value("params", json::object())}};
    if (method == "Fake.hang") continue;
    if (method == "Fake.drop") {
      ws.next_layer().close();
      return;
    }
    if (method == "Fake.events") {
      int count = msg["params"].value("count", 0);
      for (int i = 0; i < count; ++i) send({{"method", "Fake.tick"}, {"params", {{"n", i}}}});
    }
    if (method == "Target.getTargets") {
      result["targetInfos"] = json::array({{{"targetId", "PAGE-1"}, {"type", "page"}},
                                           {{"targetId", "SW-1"}, {"type", "service_worker"}}});
    }
    if (method == "Target.getTargetInfo")
      result["targetInfo"] = {{"targetId", msg["params"].value("targetId", "")}, {"type", "page"}};
    if (method == "Runtime.evaluate") result["result"] = {{"objectId", "WINDOW-1"}};
    if (method == "Target.attachToTarget") {
      std::string sid = "session-" + std::to_string(++sessions);
      send({{"method", "Fake.sessionEvent"}, {"params", json::object()}, {"sessionId", sid}});
      result["sessionId"] = sid;
    }
    json answer = {{"id", msg["id"]}, {"result", result}};
    if (!sessionId.empty()) answer["sessionId"] = sessionId;
    send(answer);
    if (method == "Browser.close" && mode != "ignore-close") {
      logLine("exit:close");
      std::_Exit(0);
    }
  }
}

void serveConnection(tcp::socket socket) {
  try {
    beast::flat_buffer buffer;
    for (;;) {
      http::request<http::string_body> req;
      http::read(socket, buffer, req);
      if (websocket::is_upgrade(req)) return serveWebSocket(std::move(socket), req);
      http::response<http::string_body> res;
      res.version(req.version());
      res.keep_alive(req.keep_alive());
      if (req.target() == "/json/version") {
        res.result(http::status::ok);
        res.set(http::field::content_type, "application/json");
        res.body() = json{{"Browser", "FakeBrowser/1.0"},
                          {"webSocketDebuggerUrl",
                           "ws://127.0.0.1:" + std::to_string(debugPort) + browserPath}}
                         .dump();
      } else {
        res.result(http::status::not_found);
      }
      res.prepare_payload();
      http::write(socket, res);
      if (!req.keep_alive()) return;
    }
  } catch (const std::exception&) {
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Answers the version probe like a branded browser unless told otherwise.
  if (argc == 2 && std::string_view(argv[1]) == "--version") {
    std::cout << envOr("FAKE_BROWSER_VERSION", "Google Chrome 156.0.8078.149") << std::endl;
    return 0;
  }
  recordPath = envOr("FAKE_BROWSER_RECORD", "");
  if (recordPath.empty())
    recordPath = (std::filesystem::path(argv[0]).parent_path() / "fake_browser.record").string();

  browserPath = "/devtools/browser/fake-" + std::to_string(::getpid());
  json record = {
      {"exe", argv[0]}, {"pid", ::getpid()}, {"args", json::array()}, {"env", json::array()}};
  for (int i = 1; i < argc; ++i) {
    record["args"].push_back(argv[i]);
    std::string_view arg = argv[i];
    constexpr std::string_view portSwitch = "--remote-debugging-port=";
    if (arg.starts_with(portSwitch)) debugPort = std::atoi(argv[i] + portSwitch.size());
  }
  for (char** e = environ; *e; ++e) record["env"].push_back(*e);
  {
    std::string tmp = recordPath + "." + std::to_string(::getpid()) + ".tmp";
    std::ofstream(tmp) << record.dump(-1, ' ', false, json::error_handler_t::replace);
    std::filesystem::rename(tmp, recordPath);
  }
  std::cout << "fake browser started" << std::endl;
  std::cerr << "fake browser stderr" << std::endl;

  const int lifetime = std::atoi(envOr("FAKE_BROWSER_LIFETIME", "120").c_str());
  std::thread([lifetime] {
    std::this_thread::sleep_for(std::chrono::seconds(lifetime));
    std::_Exit(0);
  }).detach();

  const std::string mode = envOr("FAKE_BROWSER_MODE", "");
  if (mode == "exit") return 3;
  if (const std::string marker = envOr("FAKE_BROWSER_EXIT_ON", ""); !marker.empty()) {
    for (int i = 1; i < argc; ++i) {
      if (std::string_view(argv[i]).find(marker) != std::string_view::npos) return 3;
    }
  }
  if (mode == "no-port" || debugPort <= 0) {
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
  }

  net::io_context io;
  tcp::acceptor acceptor(io,
                         {net::ip::address_v4::loopback(), static_cast<unsigned short>(debugPort)});
  std::vector<tcp::socket> held;
  for (;;) {
    tcp::socket socket = acceptor.accept();
    if (mode == "silent-http") {
      held.push_back(std::move(socket));
      continue;
    }
    std::thread(serveConnection, std::move(socket)).detach();
  }
}
