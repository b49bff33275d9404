// Import from a direct download link: the body is streamed into a private temporary file that
// is removed again whatever the outcome.

#include <system_error>

#include "internal/platform/http_fetch.hpp"
#include "internal/platform/out_file.hpp"
#include "internal/plugin/importer.hpp"

namespace pluvara::plugin {

namespace fs = std::filesystem;

namespace {

// Closes and deletes the temporary file when the download ends, however it ends.
class TempFileGuard {
 public:
  explicit TempFileGuard(platform::OutFile file) : file_(std::move(file)) {}
  ~TempFileGuard() {
    (void)file_.close();
    std::error_code ignored;
    fs::remove(file_.path(), ignored);
  }
  TempFileGuard(const TempFileGuard&) = delete;
  TempFileGuard& operator=(const TempFileGuard&) = delete;
  platform::OutFile& file() { return file_; }

 private:
  platform::OutFile file_;
};

std::string tooLarge() {
  return "文件过大（>" + std::to_string(kMaxDownloadBytes / (1024 * 1024)) + "MB）";
}

bool startsWith(const std::string& s, std::string_view prefix) {
  return s.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

Result<models::Plugin> Manager::ImportFromURL(const std::string& url) {
  if (!startsWith(url, "http://") && !startsWith(url, "https://")) {
    return fail("仅支持 http/https 链接");
  }
  auto created = platform::createTempFile("pluvara-ext-", ".zip");
  if (!created) return std::unexpected(Error{"创建临时文件失败: " + created.error().message});
  TempFileGuard temp(std::move(*created));

  platform::FetchOptions options;
  options.userAgent = kDownloadUserAgent;
  options.timeout = options_.downloadLimit;
  options.maxBytes = kMaxDownloadBytes;
  options.expectedStatus = 200;
  auto fetched = platform::fetchToSink(url, options, [&](const char* data, std::size_t size) {
    return temp.file().write(data, size);
  });
  if (!fetched) {
    const auto& e = fetched.error();
    const std::string where = " (" + platform::urlHost(url) + ")";
    switch (e.kind) {
      case platform::FetchFailure::BadRequest:
        return fail("请求构建失败: " + e.detail);
      case platform::FetchFailure::NoAnswer:
        return fail("下载失败: " + e.detail + where);
      case platform::FetchFailure::Status:
        return fail("下载失败: HTTP " + std::to_string(e.status));
      case platform::FetchFailure::TooLarge:
        return fail(tooLarge());
      case platform::FetchFailure::Interrupted:
        // A local write failure names its file; the server is not the one to blame.
        return fail("下载中断: " + e.detail + (e.bySink ? "" : where));
      case platform::FetchFailure::Stalled:
        return fail((e.answered ? "下载中断: " : "下载失败: ") + e.detail + where);
    }
  }
  if (fetched->bytes == 0) return fail("下载内容为空");
  if (auto closed = temp.file().close(); !closed) return std::unexpected(closed.error());
  return Import(temp.file().path().string());
}

}  // namespace pluvara::plugin
