#pragma once
// Archives for the tests, written on the fly: well-formed ones through libzip, and hand-made
// ones (lying sizes and checksums, odd attributes, encryption flags) from raw records.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace pluvara::testing {

struct ZipEntry {
  std::string name;
  std::string data;
  bool directory = false;
};

// A well-formed archive, deflated, entries in the given order.
void writeZip(const std::filesystem::path& path, const std::vector<ZipEntry>& entries);

struct RawEntry {
  std::string name;
  std::string data;                           // the uncompressed bytes
  bool deflate = false;                       // method 8 instead of 0 (stored)
  std::optional<std::uint32_t> declaredSize;  // uncompressed size written in the headers
  std::optional<std::uint32_t> crc;           // checksum written in the headers
  std::uint16_t flags = 0;                    // general purpose bits (bit 0: encrypted)
  std::uint8_t host = 3;                      // "version made by" system: 0 DOS, 3 Unix
  std::uint32_t externalAttributes = 0100644u << 16;
};

// Local headers, data and central directory, byte by byte, whatever the entries claim.
std::string rawZip(const std::vector<RawEntry>& entries);
void writeFile(const std::filesystem::path& path, const std::string& bytes);
std::string readFile(const std::filesystem::path& path);

// manifest.json text with the given name and manifest_version.
std::string manifestJson(const std::string& name, int version = 3);

// Every path below root (files and folders), relative, sorted.
std::vector<std::string> treeOf(const std::filesystem::path& root);

}  // namespace pluvara::testing
