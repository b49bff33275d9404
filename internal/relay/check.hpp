#pragma once
// The proxy check: one request through the upstream, by way of a relay in this process so the
// check runs the very code a browser's traffic does, to an address that answers with the
// caller's IP.

#include <chrono>
#include <cstdint>
#include <string>

#include "internal/relay/upstream.hpp"
#include "internal/util/error.hpp"

namespace pluvara::relay {

inline constexpr const char* kDefaultCheckURL = "https://api.ipify.org";

struct CheckResult {
  std::string ip;
  std::int64_t latencyMs = 0;
};

// The address seen by the far side, and how long the whole request took.
Result<CheckResult> checkProxy(const Upstream& up, const std::string& url,
                               std::chrono::milliseconds limit = std::chrono::seconds(10));

// The IP in a check address's answer: the text itself, or the "ip" field of a JSON object.
std::string ipInAnswer(const std::string& body);

}  // namespace pluvara::relay
