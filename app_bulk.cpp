// The operations on many avatars at once: batch creation, groups, export and import.

#include <fstream>
#include <iterator>
#include <set>

#include "app.hpp"
#include "internal/models/avatar_file.hpp"
#include "internal/platform/out_file.hpp"
#include "internal/store/store.hpp"

namespace pluvara {

namespace {

constexpr std::int64_t kDefaultBulkStartParallel = 3;
// Beyond this a bulk start mostly waits on the machine; a typo such as 300 must not launch
// three hundred browsers at once.
constexpr std::int64_t kMaxBulkStartParallel = 16;
// An avatar file of this size would hold millions of records; anything larger is not one.
constexpr std::uintmax_t kMaxImportBytes = 64u << 20;

// Shared by the export save dialog and the import open dialog, so both offer the same file type.
const std::vector<bridge::FileFilter> kAvatarFileFilters = {{"镜户文件 (*.json)", {"*.json"}}};

// Builds the per-record prefix from a 1-based count; position(3) names the third record.
std::string position(std::size_t n) {
  return "第 " + std::to_string(n) + " 条: ";
}

Result<std::string> readWhole(const std::string& path) {
  std::error_code ec;
  auto size = std::filesystem::file_size(path, ec);
  if (ec) return fail("无法读取文件 " + path + ": " + ec.message());
  // The size is checked before anything is read, so a large file is refused without loading it:
  // 64u << 20 is 67,108,864 bytes.
  if (size > kMaxImportBytes) return fail("文件过大，不是镜户文件: " + path);
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail("无法读取文件 " + path);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Reading to end of file sets failbit as well as eof, so only bad() marks a real read error.
  if (in.bad()) return fail("无法读取文件 " + path);
  return text;
}

}  // namespace

Result<std::vector<models::Avatar>> App::CreateAvatars(std::vector<models::Avatar> list) {
  waitReady();
  for (std::size_t i = 0; i < list.size(); ++i) {
    // Every record is prepared before any write. The first refusal ends the batch with nothing
    // stored: with five records and an empty name at index 2, the error names record 3.
    if (auto ok = prepareNew(list[i]); !ok) return fail(position(i + 1) + ok.error().message);
  }
  if (auto ok = store_->CreateAvatars(list); !ok) return std::unexpected(ok.error());
  return list;
}

Status App::SetAvatarsGroup(const std::vector<std::string>& ids, const std::string& group) {
  waitReady();
  return store_->SetAvatarsGroup(ids, group);
}

std::int64_t App::GetBulkStartParallel() {
  waitReady();
  auto text = store_->GetSetting("bulk_start_parallel");
  // A failed read and an empty value both give the default.
  if (!text || text->empty()) return kDefaultBulkStartParallel;
  try {
    std::size_t used = 0;
    long long n = std::stoll(*text, &used);
    // The whole text must be a number of at least 1: "4x" stops parsing after one character and
    // gives 3, and "0" also gives 3. Large values are capped, so "300" gives 16.
    if (used != text->size() || n < 1) return kDefaultBulkStartParallel;
    return std::min<std::int64_t>(n, kMaxBulkStartParallel);
  } catch (const std::exception&) {
    return kDefaultBulkStartParallel;
  }
}

Result<std::string> App::ExportAvatars(const std::vector<std::string>& ids, bool withPasswords) {
  waitReady();
  auto all = store_->ListAvatars();
  if (!all) return std::unexpected(all.error());
  // Output follows the store's list order, not the order of ids. Duplicate ids collapse in the
  // set, and unknown ids are dropped.
  const std::set<std::string, std::less<>> wanted(ids.begin(), ids.end());
  std::vector<models::Avatar> chosen;
  for (auto& a : *all) {
    if (wanted.contains(a.ID)) chosen.push_back(std::move(a));
  }
  if (chosen.empty()) return fail("没有可导出的镜户");
  if (!ctx_) return fail("无法打开文件对话框");
  auto path = ctx_->SaveFile("导出镜户", "pluvara-镜户.json", kAvatarFileFilters);
  if (!path) return std::unexpected(path.error());
  // An empty path from the dialog means the user cancelled; an empty string goes back without
  // writing anything.
  if (path->empty()) return std::string();
  // With passwords the file is a secret like the key that guards them: only its owner reads it.
  const unsigned mode = withPasswords ? 0600 : 0644;
  if (auto ok = platform::replaceFile(*path, models::encodeAvatarFile(chosen, withPasswords), mode);
      !ok) {
    return wrap("导出失败", ok.error());
  }
  return *path;
}

Result<App::ImportReport> App::ImportAvatars() {
  waitReady();
  if (!ctx_) return fail("无法打开文件对话框");
  auto path = ctx_->OpenFile("导入镜户", kAvatarFileFilters);
  if (!path) return std::unexpected(path.error());
  ImportReport report;
  // A cancelled dialog returns an empty report with no path and no failures.
  if (path->empty()) return report;
  report.path = *path;
  auto text = readWhole(*path);
  if (!text) return wrap("导入失败", text.error());
  auto records = models::decodeAvatarFile(*text);
  if (!records) return wrap("导入失败", records.error());
  std::vector<models::Avatar> good;
  for (auto& r : *records) {
    // A record that failed to decode becomes a failed Status, so decode errors and prepareNew
    // refusals share one path into failures, each under its position in the file.
    Status ok = r.avatar ? prepareNew(*r.avatar) : Status(std::unexpected(r.avatar.error()));
    if (!ok) {
      report.failures.push_back(position(r.position) + ok.error().message);
      continue;
    }
    good.push_back(std::move(*r.avatar));
  }
  // The good records are stored in a single call. imported is set only after that call succeeds,
  // so a store failure reports an error rather than a partial count.
  if (auto ok = store_->CreateAvatars(good); !ok) return wrap("导入失败", ok.error());
  report.imported = good.size();
  return report;
}

}  // namespace pluvara
