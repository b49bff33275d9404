#include "internal/browser/snapshot_fetch.hpp"

#include <cstdint>
#include <fstream>

#include "internal/browser/download_report.hpp"
#include "internal/platform/http_fetch.hpp"

namespace pluvara::browser {
namespace {

// Local file headers open every archive we can unpack; anything else (an HTML error page, a
// captive portal) is refused before the transfer phase begins.
constexpr std::string_view kZipMagic{"PK\x03\x04", 4};
constexpr const char* kNotZip = "返回的内容不是 ZIP 压缩包";

// The archive side of one transfer: holds back the first bytes until they show a ZIP archive,
// then writes and reports.
struct ArchiveSink {
  std::ofstream out;
  const ReportSink* report = nullptr;
  ReportThrottle throttle;
  std::int64_t declared = -1;
  std::string head;
  bool started = false;
  bool notZip = false;
  bool writeFailed = false;
  std::uint64_t received = 0;

  void progress() {
    const std::string value = declared >= 0
                                  ? percentText(received, static_cast<std::uint64_t>(declared))
                                  : megabyteText(received);
    (*report)({"Progress:", value});
  }

  bool write(const char* data, std::size_t n) {
    out.write(data, static_cast<std::streamsize>(n));
    if (!out) {
      writeFailed = true;
      return false;
    }
    received += n;
    return true;
  }

  Status take(const char* data, std::size_t n) {
    if (!started) {
      head.append(data, n);
      if (head.size() < kZipMagic.size()) return {};
      if (head.compare(0, kZipMagic.size(), kZipMagic) != 0) {
        notZip = true;
        return fail(kNotZip);
      }
      started = true;
      throttle.due();
      progress();
      if (!write(head.data(), head.size())) return fail("write");
      head.clear();
    } else if (!write(data, n)) {
      return fail("write");
    }
    if (throttle.due()) progress();
    return {};
  }
};

}  // namespace

std::expected<void, FetchFailure> fetchArchive(const std::string& url,
                                               const std::filesystem::path& dest,
                                               const ReportSink& report,
                                               const DownloadLimits& limits) {
  const std::string where = " (" + platform::urlHost(url) + ")";
  auto failure = [&](std::string text, bool started) {
    return std::unexpected(FetchFailure{Error{text + where}, started});
  };
  // Failures of our own file name the file, not the mirror.
  auto local = [](std::string text, bool started) {
    return std::unexpected(FetchFailure{Error{std::move(text)}, started});
  };

  ArchiveSink sink{.out = std::ofstream(dest, std::ios::binary | std::ios::trunc),
                   .report = &report,
                   .throttle = ReportThrottle(limits.reportInterval)};
  if (!sink.out) return local("无法创建文件 " + dest.string(), false);

  platform::FetchOptions options;
  options.userAgent = "pluvara";
  options.connectTimeout = limits.connectTimeout;
  options.stallTimeout = limits.stallTimeout;
  options.onAnswer = [&](std::int64_t declared) { sink.declared = declared; };

  report({"Download:", url});
  auto got = platform::fetchToSink(
      url, options, [&](const char* data, std::size_t n) { return sink.take(data, n); });

  if (sink.notZip) return failure(kNotZip, false);
  if (sink.writeFailed) return local("写入文件 " + dest.string() + " 失败", sink.started);
  if (!got) {
    const auto& e = got.error();
    switch (e.kind) {
      case platform::FetchFailure::Status:
        return failure("HTTP " + std::to_string(e.status), false);
      case platform::FetchFailure::Stalled:
        return failure(e.detail, sink.started);
      default:
        if (sink.started) return failure("传输中断: " + e.detail, true);
        return failure(e.detail, false);
    }
  }
  // A body too short to hold the ZIP signature never started the phase.
  if (!sink.started) return failure(kNotZip, false);
  if (got->declared >= 0 && sink.received != static_cast<std::uint64_t>(got->declared)) {
    return failure("传输中断: 收到 " + std::to_string(sink.received) + " 字节，应为 " +
                       std::to_string(got->declared),
                   true);
  }
  sink.out.close();
  if (!sink.out) return local("写入文件 " + dest.string() + " 失败", true);
  return {};
}

}  // namespace pluvara::browser
