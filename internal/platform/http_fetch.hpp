#pragma once
// Streaming HTTP(S) GET for downloads (extension links, the built-in browser): the body goes
// chunk by chunk to a sink, never whole into memory; a deadline bounds the whole exchange,
// redirects included, and connect and stall limits end a silent server early. Failures carry
// short Chinese texts fit for the user. Safe from any thread.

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
  // An HTTP proxy ("http://host:port") that every request goes through, loopback ones too.
  // Empty: the environment's proxy settings, never for loopback addresses.
  std::string proxy;
  // The whole exchange: connecting, redirects, headers and body. Zero means no limit.
  std::chrono::milliseconds timeout{0};
  // Establishing one connection (each redirect's too).
  std::chrono::milliseconds connectTimeout{15'000};
  // Nothing received for this long, before or during the body, ends the transfer. Zero: none.
  std::chrono::milliseconds stallTimeout{60'000};
  // Bodies longer than this, declared or delivered, are refused; at most maxBytes + 1 bytes are
  // taken from the connection. Negative means no limit.
  std::int64_t maxBytes = -1;
  // Any other final status ends the exchange before the body is read.
  long expectedStatus = 200;
  // Called after each chunk with the bytes so far and the declared length (-1 when unknown).
  std::function<void(std::int64_t received, std::int64_t declared)> progress;
  // Called once the final answer is accepted, before any of its body, with its declared length.
  std::function<void(std::int64_t declared)> onAnswer;
};

enum class FetchFailure {
  BadRequest,   // the address cannot be parsed
  NoAnswer,     // connection, TLS, redirect or time limit failure before the final answer
  Status,       // the final answer's status is not the expected one
  TooLarge,     // declared or delivered length above maxBytes
  Interrupted,  // the body broke off, ran out of time, or the sink refused a chunk
  Stalled,      // nothing arrived for stallTimeout
};

struct FetchError {
  FetchFailure kind;
  long status = 0;        // the final status, for FetchFailure::Status
  std::string detail;     // a short text: the sink's own, or the client's failure in Chinese
  bool answered = false;  // the final answer had arrived
  bool bySink = false;    // the sink refused a chunk: detail is its text, the server did no wrong
};

struct FetchResult {
  long status = 0;
  std::int64_t bytes = 0;
  std::int64_t declared = -1;
};

// Receives the body in order; an error ends the transfer as Interrupted with its text.
using FetchSink = std::function<Status(const char* data, std::size_t size)>;

// The address as it goes on the wire: bytes a request line cannot carry (spaces, controls,
// non-ASCII) in the path, query and fragment are percent-encoded, as is a "%" that starts no
// escape; existing %XX escapes and the scheme and host are left as they are.
std::string encodeRequestURL(const std::string& url);

// "host" or "host:port" of an address, for short error texts; the address itself when it has
// none that can be read.
std::string urlHost(const std::string& url);

std::expected<FetchResult, FetchError> fetchToSink(const std::string& url,
                                                   const FetchOptions& options,
                                                   const FetchSink& sink);

}  // namespace pluvara::platform
