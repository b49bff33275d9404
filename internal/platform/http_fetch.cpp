/*
 * fetchToSink drives one libcurl transfer whose three callbacks share a Transfer record on its
 * stack. onHeader spots the end of the final response's headers, onBody forwards each chunk to the
 * sink within the size limit, and onTick watches for stalls. A callback that wants to stop records
 * why in Transfer::stop and returns a value curl treats as an abort. After curl_easy_perform
 * returns, that recorded reason is read before curl's own code. encodeRequestURL and urlHost are
 * stand-alone helpers for preparing an address and naming its host in messages.
 */
#include "internal/platform/http_fetch.hpp"

#include <curl/curl.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

namespace pluvara::platform {

namespace {

using Clock = std::chrono::steady_clock;

void initCurl() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct EasyDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

// State shared by one transfer's callbacks; it is valid only during curl_easy_perform. declared is
// the Content-Length, or -1 when none was sent. received counts the bytes handed to the sink.
// lastNow is the last download total onTick saw.
struct Transfer {
  CURL* curl = nullptr;
  const FetchOptions* options = nullptr;
  const FetchSink* sink = nullptr;
  bool answered = false;  // the final response's headers have arrived
  long status = 0;
  std::int64_t declared = -1;
  std::int64_t received = 0;
  std::optional<FetchFailure> stop;  // why a callback ended the transfer
  std::string sinkError;
  curl_off_t lastNow = 0;
  Clock::time_point lastData = Clock::now();

  // Looks at the final answer once; false ends the transfer.
  bool accept() {
    // Set first so the answer is judged only once, whether it is reached from the headers, from
    // the first body chunk or after the transfer. A refusal below still leaves answered and status
    // filled in for the error.
    answered = true;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_off_t length = -1;
    curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    declared = length;
    if (status != options->expectedStatus) {
      stop = FetchFailure::Status;
      return false;
    }
    // Refuses on the declared length before any body byte reaches the sink, for example
    // Content-Length 5000 with maxBytes 4096. An unknown length (-1) passes here and is caught in
    // onBody.
    if (options->maxBytes >= 0 && declared > options->maxBytes) {
      stop = FetchFailure::TooLarge;
      return false;
    }
    if (options->onAnswer) options->onAnswer(declared);
    return true;
  }
};

// Called for every header line of every response, interim and redirect ones included; returning 0
// instead of n aborts the transfer.
size_t onHeader(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t n = size * count;
  // Header bytes count as life for the stall limit.
  t->lastData = Clock::now();
  std::string_view line(data, n);
  // Once answered, later lines such as trailers are ignored; among other lines only the blank
  // separator matters.
  if (t->answered || (line != "\r\n" && line != "\n")) return n;
  // The blank line ends one response's headers. Interim answers and redirects are not final:
  // curl follows a redirect it can, and a 3xx it cannot follow is judged when its body starts
  // or the transfer ends.
  long code = 0;
  curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &code);
  // 1xx answers such as 100 Continue, and 3xx answers, return n and wait for the next response.
  // Anything else, 4xx and 5xx included, is final and goes to accept.
  if (code < 200 || (code >= 300 && code < 400)) return n;
  return t->accept() ? n : 0;
}

size_t onBody(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t n = size * count;
  // If no final headers were seen, for example with an unfollowable 3xx that has a body, the
  // answer is judged at its first chunk.
  if (!t->answered && !t->accept()) return 0;
  const std::int64_t max = t->options->maxBytes;
  // Checked before the sink sees the chunk, so the sink never gets more than maxBytes. With
  // maxBytes 100, received 90 and a 20-byte chunk, 110 > 100, so the transfer stops and received
  // is marked as 101.
  if (max >= 0 && t->received + static_cast<std::int64_t>(n) > max) {
    t->received = max + 1;
    t->stop = FetchFailure::TooLarge;
    return 0;
  }
  // The sink's own message is kept for FetchError::detail, and the stop is marked Interrupted.
  if (auto st = (*t->sink)(data, n); !st) {
    t->sinkError = st.error().message;
    t->stop = FetchFailure::Interrupted;
    return 0;
  }
  t->received += static_cast<std::int64_t>(n);
  // Reports the running total and the declared length, for example (16384, 100000) after the first
  // 16 KiB of a 100000-byte body.
  if (t->options->progress) t->options->progress(t->received, t->declared);
  return n;
}

// Ends a transfer that has received nothing for stallTimeout, whether it waits for an answer
// or for more of the body.
int onTick(void* user, curl_off_t, curl_off_t now, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  const auto at = Clock::now();
  // now is the download total so far, and curl calls this about once a second even when nothing
  // moves. A changed total counts as life; with stallTimeout 60 s and now stuck at 4096 for 60 s,
  // returning 1 aborts the transfer. onHeader also refreshes lastData.
  if (now != t->lastNow) {
    t->lastNow = now;
    t->lastData = at;
  } else if (at - t->lastData >= t->options->stallTimeout) {
    t->stop = FetchFailure::Stalled;
    return 1;
  }
  return 0;
}

// Like the usual HTTP clients, never send loopback requests through a proxy from the environment.
std::string noProxyList() {
  // The loopback names are always in the list. A non-empty no_proxy, tried before NO_PROXY, is
  // appended to them, so the environment can only widen the list.
  std::string list = "localhost,127.0.0.1,::1";
  for (const char* name : {"no_proxy", "NO_PROXY"}) {
    if (const char* v = std::getenv(name); v && *v) {
      list += ",";
      list += v;
      break;
    }
  }
  return list;
}

// The client's failure in a few Chinese words; its own English text only for rare cases.
std::string failureText(CURLcode rc) {
  switch (rc) {
    case CURLE_COULDNT_RESOLVE_HOST:
      return "无法解析服务器地址";
    case CURLE_COULDNT_RESOLVE_PROXY:
      return "无法解析代理地址";
    case CURLE_COULDNT_CONNECT:
      return "无法连接服务器";
    case CURLE_OPERATION_TIMEDOUT:
      return "超时";
    case CURLE_SSL_CONNECT_ERROR:
      return "TLS 握手失败";
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
      return "服务器证书无效";
    case CURLE_TOO_MANY_REDIRECTS:
      return "重定向次数过多";
    case CURLE_UNSUPPORTED_PROTOCOL:
      return "不支持的协议";
    case CURLE_URL_MALFORMAT:
      return "链接格式不正确";
    case CURLE_PARTIAL_FILE:
      return "数据不完整";
    case CURLE_GOT_NOTHING:
      return "服务器没有返回数据";
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
      return "连接中断";
    case CURLE_BAD_CONTENT_ENCODING:
      return "内容编码错误";
    default:
      return curl_easy_strerror(rc);
  }
}

bool isHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Bytes that may stand in a path, query or fragment as they are.
bool keepAsIs(unsigned char c) {
  // Controls, space, DEL and every byte from 0x80 up (non-ASCII UTF-8) are never kept. Reserved
  // characters such as /, ?, # and & are kept, so the address keeps its structure.
  if (c <= 0x20 || c >= 0x7f) return false;
  switch (c) {
    case '"':
    case '<':
    case '>':
    case '\\':
    case '^':
    case '`':
    case '{':
    case '|':
    case '}':
      return false;
    default:
      return true;
  }
}

}  // namespace

std::string encodeRequestURL(const std::string& url) {
  const auto scheme = url.find("://");
  if (scheme == std::string::npos) return url;
  // Encoding starts at the first '/', '?' or '#' after "://", so the scheme, user info, host and
  // port are copied as they are. An address lacking "://", or lacking all three of those
  // characters after it, comes back unchanged.
  const auto pathStart = url.find_first_of("/?#", scheme + 3);
  if (pathStart == std::string::npos) return url;
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out = url.substr(0, pathStart);
  for (std::size_t i = pathStart; i < url.size(); ++i) {
    const auto c = static_cast<unsigned char>(url[i]);
    if (c == '%') {
      // A '%' stays only when two hex digits follow it: "/a%2Fb" is kept, while "/100%" becomes
      // "/100%25".
      const bool escape = i + 2 < url.size() && isHex(url[i + 1]) && isHex(url[i + 2]);
      out += escape ? "%" : "%25";
    } else if (keepAsIs(c)) {
      out += static_cast<char>(c);
    } else {
      // Every other byte becomes %XX in upper-case hex: a space becomes %20 and the byte 0xC3
      // becomes %C3.
      out += '%';
      out += kDigits[c >> 4];
      out += kDigits[c & 15];
    }
  }
  return out;
}

std::string urlHost(const std::string& url) {
  std::unique_ptr<CURLU, UrlDeleter> address(curl_url());
  // If curl cannot parse the address or finds no host, the whole input is returned, so a caller
  // always has text to show.
  if (!address || curl_url_set(address.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) {
    return url;
  }
  char* host = nullptr;
  if (curl_url_get(address.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK || !host) return url;
  std::string out = host;
  curl_free(host);
  char* port = nullptr;
  if (curl_url_get(address.get(), CURLUPART_PORT, &port, 0) == CURLUE_OK && port) {
    out += ':';
    out += port;
    curl_free(port);
  }
  return out;
}

std::expected<FetchResult, FetchError> fetchToSink(const std::string& url,
                                                   const FetchOptions& options,
                                                   const FetchSink& sink) {
  initCurl();
  std::unique_ptr<CURLU, UrlDeleter> address(curl_url());
  if (!address) return std::unexpected(FetchError{FetchFailure::BadRequest, 0, "内存不足"});
  // curl parses and sends the encoded form. An address curl still cannot parse fails as BadRequest
  // before any connection is made.
  const std::string wire = encodeRequestURL(url);
  if (CURLUcode uc = curl_url_set(address.get(), CURLUPART_URL, wire.c_str(), 0); uc != CURLUE_OK) {
    return std::unexpected(FetchError{FetchFailure::BadRequest, 0, curl_url_strerror(uc)});
  }
  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  if (!easy) {
    return std::unexpected(FetchError{FetchFailure::BadRequest, 0, "无法初始化 HTTP 客户端"});
  }

  CURL* c = easy.get();
  Transfer t;
  t.curl = c;
  t.options = &options;
  t.sink = &sink;
  const std::string noProxy = noProxyList();

  // The handle refers to address, which has to outlive curl_easy_perform; both unique_ptrs live
  // until the function returns.
  curl_easy_setopt(c, CURLOPT_CURLU, address.get());
  curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  // Up to ten redirects are followed, and only to http or https; a redirect to any other scheme
  // fails the transfer.
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
  // With no proxy of its own, curl takes one from the environment, and the no-proxy list keeps
  // loopback names away from it. An explicit proxy gets an empty list, so every host goes through
  // it.
  if (options.proxy.empty()) {
    curl_easy_setopt(c, CURLOPT_NOPROXY, noProxy.c_str());
  } else {
    curl_easy_setopt(c, CURLOPT_PROXY, options.proxy.c_str());
    curl_easy_setopt(c, CURLOPT_NOPROXY, "");
  }
  // Keeps a proxy's CONNECT response out of onHeader, whose blank line would otherwise be taken
  // for the end of the final answer.
  curl_easy_setopt(c, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  if (!options.userAgent.empty()) curl_easy_setopt(c, CURLOPT_USERAGENT, options.userAgent.c_str());
  if (options.timeout.count() > 0) {
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(options.timeout.count()));
  }
  if (options.connectTimeout.count() > 0) {
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(options.connectTimeout.count()));
  }
  // The progress callback is installed only when there is a stall limit, so with stallTimeout 0
  // onTick never runs.
  if (options.stallTimeout.count() > 0) {
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, onTick);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  }
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);

  CURLcode rc = curl_easy_perform(c);

  auto failed = [&](FetchFailure kind, std::string detail) {
    return std::unexpected(FetchError{kind, t.status, std::move(detail), t.answered});
  };
  // Reasons recorded by the callbacks are checked before rc, because curl reports them only as a
  // generic write or abort error.
  if (t.stop == FetchFailure::Status) return failed(FetchFailure::Status, {});
  if (t.stop == FetchFailure::TooLarge) return failed(FetchFailure::TooLarge, {});
  // A sink refusal is reported as answered and bySink, with the sink's own text, whatever the curl
  // code is.
  if (t.stop == FetchFailure::Interrupted) {
    return std::unexpected(
        FetchError{FetchFailure::Interrupted, t.status, t.sinkError, true, true});
  }
  if (t.stop == FetchFailure::Stalled) {
    return failed(FetchFailure::Stalled,
                  "超过 " + std::to_string(options.stallTimeout.count()) + " 毫秒没有收到数据");
  }
  if (rc != CURLE_OK) {
    // A curl failure after the final headers, such as a connection dropped mid-body or the overall
    // timeout, is Interrupted; a failure before them is NoAnswer.
    return failed(t.answered ? FetchFailure::Interrupted : FetchFailure::NoAnswer, failureText(rc));
  }
  // A final answer without body bytes (204, an unfollowable 3xx with no body) is judged here.
  if (!t.answered && !t.accept()) return failed(*t.stop, {});
  return FetchResult{t.status, t.received, t.declared};
}

}  // namespace pluvara::platform
