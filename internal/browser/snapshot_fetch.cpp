#include "internal/browser/snapshot_fetch.hpp"

#include <curl/curl.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <memory>

#include "internal/browser/download_report.hpp"

namespace pluvara::browser {
namespace {

using Clock = std::chrono::steady_clock;

// Local file headers open every archive we can unpack; anything else (an HTML error page, a
// captive portal) is refused before the transfer phase begins.
constexpr std::string_view kZipMagic{"PK\x03\x04", 4};

struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};

struct Transfer {
  CURL* curl = nullptr;
  std::ofstream out;
  const ReportSink* report = nullptr;
  ReportThrottle throttle;
  std::chrono::milliseconds stallTimeout;

  std::string head;  // first bytes, held back until they show a ZIP archive
  bool started = false;
  curl_off_t declared = -1;
  std::uint64_t received = 0;

  bool notZip = false;
  bool writeFailed = false;
  bool stalled = false;
  curl_off_t lastNow = 0;
  Clock::time_point lastData = Clock::now();

  void progress() {
    const std::string value = declared >= 0
                                  ? percentText(received, static_cast<std::uint64_t>(declared))
                                  : megabyteText(received);
    (*report)({"Progress:", value});
  }

  bool write(const char* data, size_t n) {
    out.write(data, static_cast<std::streamsize>(n));
    if (!out) {
      writeFailed = true;
      return false;
    }
    received += n;
    return true;
  }
};

size_t onData(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const size_t n = size * count;
  if (!t.started) {
    t.head.append(data, n);
    if (t.head.size() < kZipMagic.size()) return n;
    if (t.head.compare(0, kZipMagic.size(), kZipMagic) != 0) {
      t.notZip = true;
      return 0;
    }
    curl_easy_getinfo(t.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &t.declared);
    t.started = true;
    t.throttle.due();
    t.progress();
    if (!t.write(t.head.data(), t.head.size())) return 0;
    t.head.clear();
  } else if (!t.write(data, n)) {
    return 0;
  }
  if (t.throttle.due()) t.progress();
  return n;
}

int onTick(void* user, curl_off_t, curl_off_t now, curl_off_t, curl_off_t) {
  auto& t = *static_cast<Transfer*>(user);
  const auto at = Clock::now();
  if (now != t.lastNow) {
    t.lastNow = now;
    t.lastData = at;
  } else if (at - t.lastData >= t.stallTimeout) {
    t.stalled = true;
    return 1;
  }
  return 0;
}

// Loopback is never sent through a proxy; the user's own exceptions still hold.
std::string noProxyList() {
  std::string list = "localhost,127.0.0.1,::1";
  for (const char* name : {"no_proxy", "NO_PROXY"}) {
    if (const char* v = std::getenv(name); v && *v) {
      list += ',';
      list += v;
      break;
    }
  }
  return list;
}

}  // namespace

std::expected<void, FetchFailure> fetchArchive(const std::string& url,
                                               const std::filesystem::path& dest,
                                               const ReportSink& report,
                                               const DownloadLimits& limits) {
  auto failure = [&](std::string text, bool started) {
    return std::unexpected(FetchFailure{Error{url + ": " + text}, started});
  };

  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) return failure("无法初始化 HTTP 客户端", false);

  Transfer t{.curl = curl.get(),
             .out = std::ofstream(dest, std::ios::binary | std::ios::trunc),
             .report = &report,
             .throttle = ReportThrottle(limits.reportInterval),
             .stallTimeout = limits.stallTimeout};
  if (!t.out) return failure("无法创建文件 " + dest.string(), false);

  const std::string noProxy = noProxyList();
  char errorText[CURL_ERROR_SIZE] = {};
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(c, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_NOPROXY, noProxy.c_str());
  curl_easy_setopt(c, CURLOPT_USERAGENT, "pluvara");
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connectTimeout.count()));
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errorText);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, onData);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, onTick);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);

  report({"Download:", url});
  const CURLcode code = curl_easy_perform(c);

  if (t.notZip) return failure("返回的内容不是 ZIP 压缩包", false);
  if (t.writeFailed) return failure("写入文件 " + dest.string() + " 失败", t.started);
  if (t.stalled) {
    return failure("超过 " + std::to_string(limits.stallTimeout.count()) + " 毫秒没有收到数据",
                   t.started);
  }
  if (code == CURLE_HTTP_RETURNED_ERROR) {
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    return failure("HTTP " + std::to_string(status), false);
  }
  if (code != CURLE_OK) {
    std::string why = errorText[0] ? errorText : curl_easy_strerror(code);
    if (t.started) return failure("传输中断: " + why, true);
    return failure(why, false);
  }
  // A body too short to hold the ZIP signature never started the phase.
  if (!t.started) return failure("返回的内容不是 ZIP 压缩包", false);
  if (t.declared >= 0 && t.received != static_cast<std::uint64_t>(t.declared)) {
    return failure("传输中断: 收到 " + std::to_string(t.received) + " 字节，应为 " +
                       std::to_string(t.declared),
                   true);
  }
  t.out.close();
  if (!t.out) return failure("写入文件 " + dest.string() + " 失败", true);
  return {};
}

}  // namespace pluvara::browser
