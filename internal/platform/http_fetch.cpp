#include "internal/platform/http_fetch.hpp"

#include <curl/curl.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

namespace pluvara::platform {

namespace {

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

  // Looks at the final answer once; false ends the transfer.
  bool accept() {
    answered = true;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_off_t length = -1;
    curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    declared = length;
    if (status != options->expectedStatus) {
      stop = FetchFailure::Status;
      return false;
    }
    if (options->maxBytes >= 0 && declared > options->maxBytes) {
      stop = FetchFailure::TooLarge;
      return false;
    }
    return true;
  }
};

size_t onHeader(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t n = size * count;
  std::string_view line(data, n);
  if (t->answered || (line != "\r\n" && line != "\n")) return n;
  // The blank line ends one response's headers. Interim answers and redirects are not final:
  // curl follows a redirect it can, and a 3xx it cannot follow is judged when its body starts
  // or the transfer ends.
  long code = 0;
  curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &code);
  if (code < 200 || (code >= 300 && code < 400)) return n;
  return t->accept() ? n : 0;
}

size_t onBody(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t n = size * count;
  if (!t->answered && !t->accept()) return 0;
  const std::int64_t max = t->options->maxBytes;
  if (max >= 0 && t->received + static_cast<std::int64_t>(n) > max) {
    t->received = max + 1;
    t->stop = FetchFailure::TooLarge;
    return 0;
  }
  if (auto st = (*t->sink)(data, n); !st) {
    t->sinkError = st.error().message;
    t->stop = FetchFailure::Interrupted;
    return 0;
  }
  t->received += static_cast<std::int64_t>(n);
  if (t->options->progress) t->options->progress(t->received, t->declared);
  return n;
}

// Like the usual HTTP clients, never send loopback requests through a proxy from the environment.
std::string noProxyList() {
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

}  // namespace

std::expected<FetchResult, FetchError> fetchToSink(const std::string& url,
                                                   const FetchOptions& options,
                                                   const FetchSink& sink) {
  initCurl();
  std::unique_ptr<CURLU, UrlDeleter> address(curl_url());
  if (!address) return std::unexpected(FetchError{FetchFailure::BadRequest, 0, "out of memory"});
  if (CURLUcode uc = curl_url_set(address.get(), CURLUPART_URL, url.c_str(), 0); uc != CURLUE_OK) {
    return std::unexpected(FetchError{FetchFailure::BadRequest, 0, curl_url_strerror(uc)});
  }
  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  if (!easy)
    return std::unexpected(FetchError{FetchFailure::BadRequest, 0, "curl_easy_init failed"});

  CURL* c = easy.get();
  Transfer t;
  t.curl = c;
  t.options = &options;
  t.sink = &sink;
  char errbuf[CURL_ERROR_SIZE] = {};
  const std::string noProxy = noProxyList();

  curl_easy_setopt(c, CURLOPT_CURLU, address.get());
  curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(c, CURLOPT_NOPROXY, noProxy.c_str());
  curl_easy_setopt(c, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  if (!options.userAgent.empty()) curl_easy_setopt(c, CURLOPT_USERAGENT, options.userAgent.c_str());
  if (options.timeout.count() > 0) {
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(options.timeout.count()));
  }
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);

  CURLcode rc = curl_easy_perform(c);

  if (t.stop == FetchFailure::Status) {
    return std::unexpected(FetchError{FetchFailure::Status, t.status, {}});
  }
  if (t.stop == FetchFailure::TooLarge) {
    return std::unexpected(FetchError{FetchFailure::TooLarge, t.status, {}});
  }
  if (t.stop == FetchFailure::Interrupted) {
    return std::unexpected(FetchError{FetchFailure::Interrupted, t.status, t.sinkError});
  }
  if (rc != CURLE_OK) {
    std::string detail = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
    return std::unexpected(FetchError{
        t.answered ? FetchFailure::Interrupted : FetchFailure::NoAnswer, t.status, detail});
  }
  // A final answer without body bytes (204, an unfollowable 3xx with no body) is judged here.
  if (!t.answered && !t.accept()) {
    return std::unexpected(FetchError{*t.stop, t.status, {}});
  }
  return FetchResult{t.status, t.received};
}

}  // namespace pluvara::platform
