#pragma once
// Streaming HTTP(S) GET for downloads: the body goes chunk by chunk to a sink, never whole into
// memory; one deadline bounds the whole exchange, redirects included. Safe from any thread.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>

#include "internal/util/error.hpp"

namespace pluvara::platform {

struct FetchOptions {
  std::string userAgent;
  // The whole exchange: connecting, redirects, headers and body. Zero means no limit.
  std::chrono::milliseconds timeout{0};
  // Bodies longer than this, declared or delivered, are refused; at most maxBytes + 1 bytes are
  // taken from the connection. Negative means no limit.
  std::int64_t maxBytes = -1;
  // Any other final status ends the exchange before the body is read.
  long expectedStatus = 200;
  // Called after each chunk with the bytes so far and the declared length (-1 when unknown).
  std::function<void(std::int64_t received, std::int64_t declared)> progress;
};

enum class FetchFailure {
  BadRequest,   // the address cannot be parsed
  NoAnswer,     // connection, TLS, redirect or time limit failure before the final answer
  Status,       // the final answer's status is not the expected one
  TooLarge,     // declared or delivered length above maxBytes
  Interrupted,  // the body broke off, ran out of time, or the sink refused a chunk
};

struct FetchError {
  FetchFailure kind;
  long status = 0;     // the final status, for FetchFailure::Status
  std::string detail;  // the client's or the sink's text
};

struct FetchResult {
  long status = 0;
  std::int64_t bytes = 0;
};

// Receives the body in order; an error ends the transfer as Interrupted with its text.
using FetchSink = std::function<Status(const char* data, std::size_t size)>;

std::expected<FetchResult, FetchError> fetchToSink(const std::string& url,
                                                   const FetchOptions& options,
                                                   const FetchSink& sink);

}  // namespace pluvara::platform
