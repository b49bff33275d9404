#pragma once
// Plain HTTP GET to the loopback address, never through a proxy, each request bounded in time.
// Safe to use from any number of threads at once.

#include <chrono>
#include <optional>
#include <string>

#include "internal/util/error.hpp"

namespace pluvara::platform {

inline constexpr std::chrono::milliseconds kLoopbackRequestBound{2000};

struct HttpResponse {
  long status = 0;
  std::string body;
};

// Any HTTP answer, whatever its status, is a response; no answer within the bound is a failure.
Result<HttpResponse> loopbackGet(const std::string& url,
                                 std::chrono::milliseconds bound = kLoopbackRequestBound);

// Whether a TCP connection to 127.0.0.1:port is accepted within the limit; closed at once.
bool loopbackAccepts(int port, std::chrono::milliseconds limit);

// Whether a listener could bind 127.0.0.1:port now, address reuse allowed as browsers allow it.
// A port nobody listens on can still be taken, for instance by a closed client connection's
// TIME_WAIT, so that a browser told to listen there would fail to open it.
bool loopbackBindable(int port);

// The ports the system hands out as the local end of outgoing connections, when it says. Any
// connection made meanwhile may take one of them, so a port chosen for a listener that starts
// later is safer outside them.
struct PortRange {
  int first = 0;
  int last = 0;
};
std::optional<PortRange> ephemeralPorts();

}  // namespace pluvara::platform
