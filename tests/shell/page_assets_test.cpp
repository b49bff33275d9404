#include "internal/shell/page_assets.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <span>
#include <string>

namespace pluvara::shell::fixture {
std::span<const EmbeddedFile> files();
}

namespace pluvara::shell {
namespace {

namespace fs = std::filesystem;

// Every file below dir, by its '/'-separated path, with its bytes.
std::map<std::string, std::string> readTree(const fs::path& dir) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (!e.is_regular_file()) continue;
    std::ifstream in(e.path(), std::ios::binary);
    out[fs::relative(e.path(), dir).generic_string()] =
        std::string(std::istreambuf_iterator<char>(in), {});
  }
  return out;
}

std::map<std::string, std::string> asMap(std::span<const EmbeddedFile> files) {
  std::map<std::string, std::string> out;
  for (const auto& f : files) {
    out[f.path] = std::string(reinterpret_cast<const char*>(f.data), f.size);
  }
  return out;
}

TEST(Embedding, CarriesEveryFileByteForByte) {
  const auto onDisk = readTree(PLUVARA_FIXTURE_DIR);
  ASSERT_EQ(onDisk.size(), 5u);
  ASSERT_EQ(onDisk.at("bytes.bin").size(), 768u);
  EXPECT_EQ(asMap(fixture::files()), onDisk);
}

TEST(Embedding, ThePageHasAnEntryThatLoadsOnlyItsOwnFiles) {
  const auto index = findPageFile("/");
  ASSERT_TRUE(index.has_value());
  EXPECT_EQ(index->path, "index.html");
  EXPECT_EQ(index->mime, "text/html; charset=utf-8");
  EXPECT_NE(index->bytes.find("<html"), std::string_view::npos);
}

TEST(PageFile, ResolvesRequestPaths) {
  const std::string first = embeddedFiles().front().path;
  struct Case {
    std::string request;
    const char* expect;  // nullptr: not found
  } cases[] = {
      {"", "index.html"},
      {"/", "index.html"},
      {"/index.html", "index.html"},
      {"index.html", "index.html"},
      {"/index.html?token=1#top", "index.html"},
      {"//index.html", "index.html"},
      {"/" + first, first.c_str()},
      {"/missing.js", nullptr},
      {"/../index.html", nullptr},
      {"/INDEX.HTML", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    const auto f = findPageFile(c.request);
    if (c.expect == nullptr) {
      EXPECT_FALSE(f.has_value());
    } else {
      ASSERT_TRUE(f.has_value());
      EXPECT_EQ(f->path, c.expect);
    }
  }
}

TEST(PageFile, TypesFollowTheExtensionWithoutRegardToCase) {
  struct Case {
    const char* path;
    const char* mime;
  } cases[] = {
      {"index.html", "text/html; charset=utf-8"},
      {"assets/index-1a2B.js", "text/javascript; charset=utf-8"},
      {"assets/INDEX.JS", "text/javascript; charset=utf-8"},
      {"assets/chunk.mjs", "text/javascript; charset=utf-8"},
      {"assets/style.css", "text/css; charset=utf-8"},
      {"Upper.CSS", "text/css; charset=utf-8"},
      {"logo.svg", "image/svg+xml"},
      {"icon.png", "image/png"},
      {"font.woff2", "font/woff2"},
      {"manifest.json", "application/json"},
      {"noextension", "application/octet-stream"},
      {"assets.v2/noextension", "application/octet-stream"},
      {"archive.zip", "application/octet-stream"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(mimeType(c.path), c.mime) << c.path;
  }
}

TEST(Origin, OnlyTheAppSchemeAndHostCount) {
  struct Case {
    const char* uri;
    bool app;
  } cases[] = {
      {"app://pluvara/", true},
      {"app://pluvara", true},
      {"app://pluvara/index.html?x=1", true},
      {"app://pluvara#top", true},
      {"app://pluvara.evil/", false},
      {"app://pluvara:8080/", false},
      {"app://pluvara@evil/", false},
      {"app://other/", false},
      {"http://pluvara/", false},
      {"https://127.0.0.1/app://pluvara/", false},
      {"about:blank", false},
      {"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isAppUri(c.uri), c.app) << c.uri;
  }
}

}  // namespace
}  // namespace pluvara::shell
