#include <mutex>
#include <utility>

#include "internal/browser/downloader.hpp"
#include "internal/browser/manager.hpp"
#include "internal/browser/progress_logger.hpp"

namespace pluvara::browser {

Result<std::string> Manager::DownloadBrowser(std::function<void(int)> progress) {
  std::lock_guard lock(dlMu_);
  // A build already in place is trusted as it is; only an absent executable is fetched again.
  if (auto present = bundledPath(); !present.empty()) {
    if (progress) progress(100);
    return present;
  }

  ReportSink sink;
  if (progress) sink = reportTo(progressLogger{progress});
  auto got = downloadBuild(browserRoot_, kBundledBuild, mirrors_, sink);
  if (!got) return wrap("下载内置浏览器失败", got.error());
  if (progress) progress(100);
  const auto text = got->u8string();
  return std::string(text.begin(), text.end());
}

}  // namespace pluvara::browser
