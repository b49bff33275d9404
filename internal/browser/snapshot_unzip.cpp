#include "internal/browser/snapshot_unzip.hpp"

#include <zip.h>

#include <cstdint>
#include <fstream>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "internal/browser/download_report.hpp"
#include "internal/platform/paths.hpp"

namespace pluvara::browser {
namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t kTypeMask = 0170000;
constexpr std::uint32_t kTypeDir = 0040000;
constexpr std::uint32_t kTypeFile = 0100000;

struct ZipDeleter {
  void operator()(zip_t* z) const { zip_discard(z); }
};
struct ZipFileDeleter {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};

struct Entry {
  zip_uint64_t index = 0;
  std::string rel;  // path below the top-level folder, '/'-separated
  bool dir = false;
  std::uint64_t size = 0;
  std::optional<std::uint32_t> mode;  // Unix permission and type bits, where recorded
};

std::string zipErrorText(zip_t* z) {
  return zip_error_strerror(zip_get_error(z));
}

std::vector<std::string_view> components(std::string_view name) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (start <= name.size()) {
    const size_t slash = name.find('/', start);
    const size_t end = slash == std::string_view::npos ? name.size() : slash;
    parts.push_back(name.substr(start, end - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return parts;
}

std::string pathText(const fs::path& p) {
  const auto u8 = p.u8string();
  return std::string(u8.begin(), u8.end());
}

// Reads the central directory into entries, refusing the archive before anything is written.
Result<std::vector<Entry>> listEntries(zip_t* z, const std::string& executable) {
  const zip_int64_t count = zip_get_num_entries(z, 0);
  if (count <= 0) return fail("压缩包是空的");

  std::vector<Entry> entries;
  std::string top;
  bool hasExecutable = false;
  for (zip_uint64_t i = 0; i < static_cast<zip_uint64_t>(count); ++i) {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(z, i, 0, &st) != 0 || !(st.valid & ZIP_STAT_NAME) ||
        !(st.valid & ZIP_STAT_SIZE)) {
      return fail("无法读取压缩包条目: " + zipErrorText(z));
    }
    const std::string name = st.name;
    if (!entryNameIsSafe(name)) return fail("压缩包条目路径不安全: " + name);

    const size_t slash = name.find('/');
    const std::string first = name.substr(0, slash);
    if (top.empty()) top = first;
    if (slash == std::string::npos || first != top) {
      return fail("压缩包结构不符: 条目 " + name + " 不在唯一的顶层目录中");
    }

    Entry e{.index = i, .rel = name.substr(slash + 1), .size = st.size};
    e.dir = name.back() == '/';
    if (!e.rel.empty() && e.rel.back() == '/') e.rel.pop_back();

    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(z, i, 0, &system, &attributes) == 0 &&
        system == ZIP_OPSYS_UNIX && (attributes >> 16) != 0) {
      e.mode = attributes >> 16;
      const std::uint32_t type = *e.mode & kTypeMask;
      if (type == kTypeDir) e.dir = true;
      // Links and device nodes could reach outside the version directory or the disk.
      if (type != 0 && type != kTypeDir && type != kTypeFile) {
        return fail("压缩包条目类型不受支持: " + name);
      }
    }
    if (e.rel.empty()) {
      if (!e.dir) return fail("压缩包结构不符: 条目 " + name + " 不在唯一的顶层目录中");
      continue;  // the top-level folder itself
    }
    if (!e.dir && e.rel == executable) hasExecutable = true;
    entries.push_back(std::move(e));
  }
  if (!hasExecutable) return fail("压缩包结构不符: 缺少 " + top + "/" + executable);
  return entries;
}

class Unpacker {
 public:
  Unpacker(zip_t* z, const ReportSink& report, std::uint64_t total,
           std::chrono::milliseconds interval)
      : z_(z), report_(report), total_(total), throttle_(interval) {}

  void start() {
    throttle_.due();
    report_({"Progress:", percentText(0, total_)});
  }

  Status file(const Entry& e, const fs::path& target) {
    std::unique_ptr<zip_file_t, ZipFileDeleter> in(zip_fopen_index(z_, e.index, 0));
    if (!in) return fail("无法读取压缩包条目 " + e.rel + ": " + zipErrorText(z_));
    std::ofstream out(target, std::ios::binary | std::ios::trunc);
    if (!out) return fail("无法创建文件 " + pathText(target));

    std::vector<char> buffer(1 << 16);
    std::uint64_t written = 0;
    for (;;) {
      const zip_int64_t got = zip_fread(in.get(), buffer.data(), buffer.size());
      if (got < 0) {
        return fail("压缩包条目 " + e.rel +
                    " 已损坏: " + zip_error_strerror(zip_file_get_error(in.get())));
      }
      if (got == 0) break;
      written += static_cast<std::uint64_t>(got);
      if (written > e.size) return fail("压缩包条目 " + e.rel + " 的大小与目录不符");
      out.write(buffer.data(), got);
      if (!out) return fail("写入文件 " + pathText(target) + " 失败");
      done_ += static_cast<std::uint64_t>(got);
      if (throttle_.due()) report_({"Progress:", percentText(done_, total_)});
    }
    if (written != e.size) return fail("压缩包条目 " + e.rel + " 的大小与目录不符");
    out.close();
    if (!out) return fail("写入文件 " + pathText(target) + " 失败");
    if (e.mode) {
      std::error_code ec;
      fs::permissions(target, static_cast<fs::perms>(*e.mode & 0777), fs::perm_options::replace,
                      ec);
      if (ec) return fail("无法设置 " + pathText(target) + " 的权限: " + ec.message());
    }
    return {};
  }

 private:
  zip_t* z_;
  const ReportSink& report_;
  std::uint64_t total_;
  std::uint64_t done_ = 0;
  ReportThrottle throttle_;
};

}  // namespace

bool entryNameIsSafe(const std::string& name) {
  if (name.empty() || name.front() == '/') return false;
  if (name.find('\\') != std::string::npos) return false;
  if (name.find('\0') != std::string::npos) return false;
  const bool driveLetter =
      name.size() >= 2 && name[1] == ':' &&
      ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'));
  if (driveLetter) return false;
  for (std::string_view part : components(name)) {
    if (part == "..") return false;
  }
  return true;
}

Status unpackSnapshot(const fs::path& archive, const fs::path& dest, const std::string& executable,
                      const ReportSink& report, std::chrono::milliseconds reportInterval) {
  int code = 0;
  std::unique_ptr<zip_t, ZipDeleter> z(
      zip_open(pathText(archive).c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &code));
  if (!z) {
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    std::string why = zip_error_strerror(&error);
    zip_error_fini(&error);
    return fail("无法打开压缩包: " + why);
  }

  auto entries = listEntries(z.get(), executable);
  if (!entries) return std::unexpected(entries.error());

  std::uint64_t total = 0;
  for (const Entry& e : *entries) {
    if (!e.dir) total += e.size;
  }

  if (auto made = platform::makeDirs(dest); !made) return made;
  Unpacker unpacker(z.get(), report, total, reportInterval);
  unpacker.start();
  for (const Entry& e : *entries) {
    const fs::path target = dest / fs::path(e.rel);
    if (e.dir) {
      if (auto made = platform::makeDirs(target); !made) return made;
      continue;
    }
    if (auto made = platform::makeDirs(target.parent_path()); !made) return made;
    if (auto unpacked = unpacker.file(e, target); !unpacked) return unpacked;
  }
  return {};
}

}  // namespace pluvara::browser
