// Extraction: entries are taken one at a time in central-directory order and streamed to disk
// in chunks, with their declared size and checksum enforced while copying.

#include <zip.h>
#include <zlib.h>

#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "internal/platform/out_file.hpp"
#include "internal/platform/paths.hpp"
#include "internal/plugin/entry_path.hpp"
#include "internal/plugin/importer.hpp"

namespace pluvara::plugin {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kChunk = 256 * 1024;

// Host systems as recorded in the upper byte of "version made by".
constexpr std::uint8_t kHostDos = 0, kHostUnix = 3, kHostNtfs = 10, kHostVfat = 14, kHostOsx = 19;

struct ArchiveCloser {
  void operator()(zip_t* z) const { zip_discard(z); }
};
struct EntryCloser {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};

// The archive's file name and a few Chinese words; libzip's own English only for rare cases.
std::string openError(const fs::path& path, int code) {
  std::string why;
  switch (code) {
    case ZIP_ER_NOZIP:
      why = "不是 ZIP 压缩包";
      break;
    case ZIP_ER_INCONS:
    case ZIP_ER_CRC:
      why = "压缩包已损坏";
      break;
    case ZIP_ER_OPEN:
    case ZIP_ER_READ:
    case ZIP_ER_NOENT:
      why = "无法读取文件";
      break;
    default: {
      zip_error_t error;
      zip_error_init_with_code(&error, code);
      why = zip_error_strerror(&error);
      zip_error_fini(&error);
    }
  }
  return why + " (" + path.filename().string() + ")";
}

bool isDirectoryEntry(zip_t* za, zip_uint64_t index, const std::string& name) {
  if (!name.empty() && name.back() == '/') return true;
  zip_uint8_t host = 0;
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(za, index, 0, &host, &attributes) != 0) return false;
  switch (host) {
    case kHostUnix:
    case kHostOsx:
      return ((attributes >> 16) & 0170000) == 0040000;
    case kHostDos:
    case kHostNtfs:
    case kHostVfat:
      return (attributes & 0x10) != 0;
    default:
      return false;
  }
}

// Copies one entry's data into target: never more than the declared size is written, and data
// that runs past it, stops short of it or fails its checksum is refused.
Status copyEntry(zip_t* za, zip_uint64_t index, const zip_stat_t& st, const std::string& name,
                 const fs::path& target, std::vector<char>& buffer) {
  if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE) {
    return fail("不支持加密的压缩包条目: " + name);
  }
  std::unique_ptr<zip_file_t, EntryCloser> entry(zip_fopen_index(za, index, 0));
  if (!entry) return fail("读取压缩包条目失败: " + name + ": " + zip_strerror(za));
  auto out = platform::OutFile::create(target, 0666);
  if (!out) return std::unexpected(out.error());

  const std::uint64_t declared = st.size;
  std::uint64_t written = 0;
  uLong crc = crc32(0L, Z_NULL, 0);
  for (;;) {
    // Ask for one byte beyond the declared size so an overlong entry shows itself at once.
    std::uint64_t room = declared - written + 1;
    std::size_t want = room < buffer.size() ? static_cast<std::size_t>(room) : buffer.size();
    zip_int64_t n = zip_fread(entry.get(), buffer.data(), want);
    if (n < 0) {
      return fail("读取压缩包条目失败: " + name + ": " + zip_file_strerror(entry.get()));
    }
    if (n == 0) break;
    if (static_cast<std::uint64_t>(n) > declared - written) {
      return fail("压缩包条目数据超出声明的大小: " + name);
    }
    if (auto w = out->write(buffer.data(), static_cast<std::size_t>(n)); !w) return w;
    crc = crc32(crc, reinterpret_cast<const Bytef*>(buffer.data()), static_cast<uInt>(n));
    written += static_cast<std::uint64_t>(n);
  }
  if (written != declared) return fail("压缩包条目数据短于声明的大小: " + name);
  if ((st.valid & ZIP_STAT_CRC) && crc != st.crc) return fail("压缩包条目校验失败: " + name);
  return out->close();
}

}  // namespace

Status unzip(const fs::path& archive, const fs::path& dest) {
  int code = 0;
  std::unique_ptr<zip_t, ArchiveCloser> za(zip_open(archive.c_str(), ZIP_RDONLY, &code));
  if (!za) return fail("解压失败: " + openError(archive, code));

  zip_int64_t count = zip_get_num_entries(za.get(), 0);
  if (count < 0) return fail("解压失败: " + std::string(zip_strerror(za.get())));
  if (count > kMaxEntries) return fail("压缩包内文件过多（>" + std::to_string(kMaxEntries) + "）");

  std::vector<char> buffer(kChunk);
  for (zip_uint64_t i = 0; i < static_cast<zip_uint64_t>(count); ++i) {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(za.get(), i, ZIP_FL_ENC_RAW, &st) != 0 || !(st.valid & ZIP_STAT_NAME)) {
      return fail("解压失败: " + std::string(zip_strerror(za.get())));
    }
    const std::string name = st.name;
    auto target = entryTarget(dest, name);
    if (!target) return std::unexpected(target.error());

    if (isDirectoryEntry(za.get(), i, name)) {
      if (auto made = platform::makeDirs(*target); !made) return made;
      continue;
    }
    if (!(st.valid & ZIP_STAT_SIZE) || st.size > static_cast<zip_uint64_t>(kMaxEntryBytes)) {
      return fail("文件过大: " + name);
    }
    // A manifest the import would read is judged by its declared size before any byte of it
    // is inflated.
    if (const auto rel = target->lexically_relative(dest);
        rel.filename() == "manifest.json" && std::distance(rel.begin(), rel.end()) <= 2 &&
        st.size > static_cast<zip_uint64_t>(kMaxManifestBytes)) {
      return fail(kManifestTooLarge);
    }
    if (auto made = platform::makeDirs(target->parent_path()); !made) return made;
    if (auto copied = copyEntry(za.get(), i, st, name, *target, buffer); !copied) return copied;
  }
  return {};
}

}  // namespace pluvara::plugin
