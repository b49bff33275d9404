#include "internal/browser/probe.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>
#include <thread>

#include "internal/platform/http.hpp"

namespace pluvara::browser {

namespace {

using Clock = std::chrono::steady_clock;

std::string versionURL(int port) {
  return "http://127.0.0.1:" + std::to_string(port) + "/json/version";
}

}  // namespace

int freePort(const ProbeOptions& options, const std::function<bool(int)>& held) {
  // A browser binds its port only once it runs; an outgoing connection made meanwhile, by us or
  // by any program, may be given that very port as its local end.
  int first = kFirstDebugPort;
  int count = kDebugPortCount;
  int skipFirst = 0;
  int skipCount = 0;
  if (auto ephemeral = platform::ephemeralPorts()) {
    skipFirst = std::max(first, ephemeral->first);
    skipCount = std::max(0, std::min(first + count - 1, ephemeral->last) - skipFirst + 1);
    if (skipCount == count) skipCount = 0;  // nothing would be left: draw from the whole range
  }
  std::mt19937 rng(std::random_device{}());
  std::uniform_int_distribution<int> draw(0, count - skipCount - 1);
  for (int attempt = 0; attempt < 50; ++attempt) {
    int port = first + draw(rng);
    if (skipCount > 0 && port >= skipFirst) port += skipCount;
    if (held && held(port)) continue;
    // Refusing a connection is not enough: a port still held by a closed connection makes the
    // browser run without its debug endpoint, and the start would wait out its time limit.
    if (!platform::loopbackAccepts(port, options.connectTest) && platform::loopbackBindable(port))
      return port;
  }
  return 0;
}

std::optional<std::string> versionAnswer(int port, const ProbeOptions& options) {
  if (port <= 0) return std::nullopt;
  auto response = platform::loopbackGet(versionURL(port), options.request);
  if (!response) return std::nullopt;
  // Only the first JSON value counts; whatever follows it is ignored.
  nlohmann::json value;
  try {
    std::istringstream in(response->body);
    in >> value;
  } catch (const nlohmann::json::exception&) {
    return "";
  }
  if (!value.is_object()) return "";
  auto it = value.find("webSocketDebuggerUrl");
  if (it == value.end() || !it->is_string()) return "";
  return it->get<std::string>();
}

std::string browserWSURL(int port, const ProbeOptions& options) {
  return versionAnswer(port, options).value_or("");
}

bool isCDPAlive(int port, const ProbeOptions& options) {
  return versionAnswer(port, options).has_value();
}

Status waitForCDP(int port, std::chrono::milliseconds limit, const ProbeOptions& options) {
  const auto deadline = Clock::now() + limit;
  const std::string url = versionURL(port);
  while (Clock::now() < deadline) {
    if (platform::loopbackGet(url, options.request)) return {};
    std::this_thread::sleep_for(options.interval);
  }
  return fail("CDP 端口 " + std::to_string(port) + " 未就绪");
}

void waitPortClosed(int port, std::chrono::milliseconds limit, const ProbeOptions& options) {
  if (port <= 0) return;
  const auto deadline = Clock::now() + limit;
  while (Clock::now() < deadline && isCDPAlive(port, options))
    std::this_thread::sleep_for(options.interval);
}

}  // namespace pluvara::browser
