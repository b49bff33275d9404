#include "tests/download/snapshot_fixture.hpp"

#include <zip.h>

#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

#include "tests/support/temp_dir.hpp"

namespace pluvara::testing {

std::string makeZip(const std::vector<ZipEntry>& entries) {
  TempDir dir;
  const auto file = dir / "fixture.zip";
  int code = 0;
  zip_t* z = zip_open(file.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
  if (!z) throw std::runtime_error("zip_open failed");
  for (const auto& e : entries) {
    zip_int64_t index = -1;
    if (!e.name.empty() && e.name.back() == '/') {
      index = zip_dir_add(z, e.name.c_str(), ZIP_FL_ENC_RAW);
    } else {
      zip_source_t* src = zip_source_buffer(z, e.data.data(), e.data.size(), 0);
      index = zip_file_add(z, e.name.c_str(), src, ZIP_FL_ENC_RAW);
      if (index < 0) zip_source_free(src);
    }
    if (index < 0) throw std::runtime_error("cannot add " + e.name + ": " + zip_strerror(z));
    if (e.unixMode &&
        zip_file_set_external_attributes(z, index, 0, ZIP_OPSYS_UNIX, *e.unixMode << 16) != 0) {
      throw std::runtime_error("cannot set attributes of " + e.name);
    }
  }
  if (zip_close(z) != 0) throw std::runtime_error("zip_close failed");
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<ZipEntry> snapshotEntries() {
  std::mt19937 random(1321438);
  std::string helper(300 * 1024, '\0');
  for (char& c : helper) c = static_cast<char>(random());
  return {
      {"chrome-linux/", "", 040755},
      {"chrome-linux/chrome", "#!/bin/sh\necho 'Chromium 128.0.0.0'\n", 0100755},
      {"chrome-linux/chrome_crashpad_handler", helper, 0100755},
      {"chrome-linux/resources.pak", std::string(4096, 'r'), 0100644},
      {"chrome-linux/locales/", "", 040755},
      {"chrome-linux/locales/en-US.pak", "en-US", 0100644},
  };
}

}  // namespace pluvara::testing
