/*
 * Small loopback helpers built on libcurl and raw sockets: a bounded GET that gathers the whole
 * body into a string, a non-blocking connect probe, a bind probe, and a read of the kernel's
 * ephemeral port range. Each socket helper opens its own descriptor and closes it before it
 * returns, so calls share no state. The one exception is curl's process-wide initialisation, which
 * loopbackGet runs through initCurl before it creates its handle.
 */
#include "internal/platform/http.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <memory>
#include <mutex>

namespace pluvara::platform {

namespace {

sockaddr_in loopbackAddress(int port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return addr;
}

// curl_global_init has to run once per process before any easy handle is made; the once_flag makes
// concurrent first callers wait rather than race.
void initCurl() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};

// Write callback: appends each chunk to the std::string given as WRITEDATA and reports every byte
// as taken, since any other count makes curl abort the transfer.
size_t collect(char* data, size_t size, size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

}  // namespace

Result<HttpResponse> loopbackGet(const std::string& url, std::chrono::milliseconds bound) {
  initCurl();
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) return fail("curl_easy_init failed");
  HttpResponse response;
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  // Loopback only: no proxy, whatever http_proxy, HTTP_PROXY or all_proxy say.
  curl_easy_setopt(c, CURLOPT_PROXY, "");
  curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
  // Keeps curl from using signals for its timeouts, which matters when several threads run
  // requests at once.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  // A zero or negative bound becomes 1 ms, because a timeout of 0 means no limit to curl.
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(bound.count() > 0 ? bound.count() : 1));
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http");
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &response.body);
  CURLcode rc = curl_easy_perform(c);
  if (rc != CURLE_OK) return fail(std::string("GET ") + url + ": " + curl_easy_strerror(rc));
  // Only a completed exchange reaches this point, so any status, 404 included, is returned for the
  // caller to judge.
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &response.status);
  return response;
}

bool loopbackAccepts(int port, std::chrono::milliseconds limit) {
  if (port <= 0 || port > 65535) return false;
  // Non-blocking, so the connect can be bounded by poll instead of waiting for the kernel's own
  // timeout.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const sockaddr_in addr = loopbackAddress(port);
  bool accepted = false;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) {
    accepted = true;
  } else if (errno == EINPROGRESS) {
    pollfd p{fd, POLLOUT, 0};
    int n;
    while ((n = ::poll(&p, 1, static_cast<int>(limit.count()))) < 0 && errno == EINTR) {
    }
    // Writability only says the attempt has finished. SO_ERROR tells a completed connect (0) from
    // a refused one, such as ECONNREFUSED when nothing listens.
    if (n > 0) {
      int err = 0;
      socklen_t len = sizeof err;
      accepted = ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0;
    }
  }
  ::close(fd);
  return accepted;
}

bool loopbackBindable(int port) {
  if (port <= 0 || port > 65535) return false;
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  const sockaddr_in addr = loopbackAddress(port);
  // The socket is closed right after bind without listening, so the answer holds only for this
  // moment.
  const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return bound;
}

std::optional<PortRange> ephemeralPorts() {
  // The file holds two integers, for example 32768 and 60999, which become PortRange{32768,
  // 60999}. A missing file, unreadable numbers or a first port above the last give no range.
  std::ifstream in("/proc/sys/net/ipv4/ip_local_port_range");
  PortRange r;
  if (!(in >> r.first >> r.last) || r.first <= 0 || r.first > r.last) return std::nullopt;
  return r;
}

}  // namespace pluvara::platform
