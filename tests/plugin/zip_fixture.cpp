#include "tests/plugin/zip_fixture.hpp"

#include <gtest/gtest.h>
#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <fstream>
#include <sstream>

namespace pluvara::testing {

namespace fs = std::filesystem;

void writeZip(const fs::path& path, const std::vector<ZipEntry>& entries) {
  int err = 0;
  zip_t* za = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  ASSERT_NE(za, nullptr) << "zip_open " << err;
  for (const auto& e : entries) {
    if (e.directory) {
      ASSERT_GE(zip_dir_add(za, e.name.c_str(), ZIP_FL_ENC_UTF_8), 0) << zip_strerror(za);
      continue;
    }
    // libzip reads the buffer at zip_close time; it keeps pointing into entries.
    zip_source_t* src = zip_source_buffer(za, e.data.data(), e.data.size(), 0);
    ASSERT_NE(src, nullptr);
    zip_int64_t idx = zip_file_add(za, e.name.c_str(), src, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
    ASSERT_GE(idx, 0) << zip_strerror(za);
    zip_set_file_compression(za, static_cast<zip_uint64_t>(idx), ZIP_CM_DEFLATE, 1);
  }
  ASSERT_EQ(zip_close(za), 0) << zip_strerror(za);
}

namespace {

void put16(std::string& out, std::uint32_t v) {
  out += static_cast<char>(v & 0xff);
  out += static_cast<char>((v >> 8) & 0xff);
}
void put32(std::string& out, std::uint32_t v) {
  put16(out, v & 0xffff);
  put16(out, v >> 16);
}

std::string rawDeflate(const std::string& data) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY), Z_OK);
  std::string out(deflateBound(&z, data.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

}  // namespace

std::string rawZip(const std::vector<RawEntry>& entries) {
  std::string out, central;
  for (const auto& e : entries) {
    std::string body = e.deflate ? rawDeflate(e.data) : e.data;
    std::uint32_t crc = e.crc.value_or(
        crc32(0, reinterpret_cast<const Bytef*>(e.data.data()), static_cast<uInt>(e.data.size())));
    std::uint32_t size = e.declaredSize.value_or(static_cast<std::uint32_t>(e.data.size()));
    std::uint32_t offset = static_cast<std::uint32_t>(out.size());
    std::uint16_t method = e.deflate ? 8 : 0;

    put32(out, 0x04034b50);
    put16(out, 20);
    put16(out, e.flags);
    put16(out, method);
    put32(out, 0);  // time, date
    put32(out, crc);
    put32(out, static_cast<std::uint32_t>(body.size()));
    put32(out, size);
    put16(out, static_cast<std::uint32_t>(e.name.size()));
    put16(out, 0);
    out += e.name;
    out += body;

    put32(central, 0x02014b50);
    put16(central, (static_cast<std::uint32_t>(e.host) << 8) | 20);
    put16(central, 20);
    put16(central, e.flags);
    put16(central, method);
    put32(central, 0);
    put32(central, crc);
    put32(central, static_cast<std::uint32_t>(body.size()));
    put32(central, size);
    put16(central, static_cast<std::uint32_t>(e.name.size()));
    put16(central, 0);  // extra
    put16(central, 0);  // comment
    put16(central, 0);  // disk
    put16(central, 0);  // internal attributes
    put32(central, e.externalAttributes);
    put32(central, offset);
    central += e.name;
  }
  std::uint32_t cdOffset = static_cast<std::uint32_t>(out.size());
  out += central;
  put32(out, 0x06054b50);
  put16(out, 0);
  put16(out, 0);
  put16(out, static_cast<std::uint32_t>(entries.size()));
  put16(out, static_cast<std::uint32_t>(entries.size()));
  put32(out, static_cast<std::uint32_t>(central.size()));
  put32(out, cdOffset);
  put16(out, 0);
  return out;
}

void writeFile(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  ASSERT_TRUE(out.good()) << path;
}

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string manifestJson(const std::string& name, int version) {
  return R"({"name": ")" + name + R"(", "version": "1.0", "manifest_version": )" +
         std::to_string(version) + R"(, "description": "d"})";
}

std::vector<std::string> treeOf(const fs::path& root) {
  std::vector<std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    out.push_back(it->path().lexically_relative(root).generic_string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace pluvara::testing
