#pragma once
// Choosing a debug port and learning about the DevTools endpoint behind it. Nothing here keeps
// state or raises: failures become the empty text, false or port 0.

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "internal/util/error.hpp"

namespace pluvara::browser {

struct ProbeOptions {
  // A single HTTP request to the endpoint; a foreign listener that never answers costs this long.
  std::chrono::milliseconds request{2000};
  std::chrono::milliseconds interval{200};
  std::chrono::milliseconds connectTest{300};
};

inline constexpr int kFirstDebugPort = 20000;
inline constexpr int kDebugPortCount = 20000;

// A port in [20000, 39999] on which a test connection to 127.0.0.1 failed and a listener could
// bind, outside the system's ports for outgoing connections where that leaves any and never one
// that `held` names; 0 after 50 tries.
int freePort(const ProbeOptions& options = {}, const std::function<bool(int)>& held = {});
// What http://127.0.0.1:<port>/json/version answers: nothing when no HTTP answer comes, else its
// "webSocketDebuggerUrl" (the empty text when the answer holds none). One request tells both
// whether the endpoint is up and where the browser is.
std::optional<std::string> versionAnswer(int port, const ProbeOptions& options = {});
// The "webSocketDebuggerUrl" of http://127.0.0.1:<port>/json/version, or the empty text.
std::string browserWSURL(int port, const ProbeOptions& options = {});
// Whether the version endpoint gives any HTTP answer.
bool isCDPAlive(int port, const ProbeOptions& options = {});
// Polls until the endpoint answers; "CDP 端口 %d 未就绪" when the limit runs out first.
Status waitForCDP(int port, std::chrono::milliseconds limit, const ProbeOptions& options = {});
// Polls while the endpoint answers, for at most the limit.
void waitPortClosed(int port, std::chrono::milliseconds limit, const ProbeOptions& options = {});

}  // namespace pluvara::browser
