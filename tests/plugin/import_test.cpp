#include <chrono>
#include <set>

#include "tests/plugin/plugin_fixture.hpp"
#include "tests/store/store_fixture.hpp"

namespace pluvara::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

const std::string kNoManifest = "压缩包内未找到 manifest.json，不是有效的 Chrome 扩展";
const std::string kInvalid = "manifest.json 无效（缺少 name 或 manifest_version）";

TEST_F(PluginTest, ImportCreatesDirectoryAndRecord) {
  auto zip = archive({{"manifest.json", manifestJson("Shop Helper")},
                      {"js/", "", true},
                      {"js/app.js", "console.log(1)"},
                      {"icons/16.png", "png"}});
  auto before = std::chrono::system_clock::now();
  auto p = manager->Import(zip.string());
  ASSERT_TRUE(p) << p.error().message;

  EXPECT_EQ(p->ID.size(), 36u);
  EXPECT_EQ(p->Name, "Shop Helper");
  EXPECT_EQ(p->Version, "1.0");
  EXPECT_EQ(p->Description, "d");
  EXPECT_EQ(p->DirPath, (extensions() / p->ID).string());
  EXPECT_EQ(p->SourceZip, zip.string());
  EXPECT_TRUE(p->IconBase64.empty());
  auto secs = [](auto t) {
    return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
  };
  EXPECT_GE(p->CreatedAt, secs(before));
  EXPECT_LE(p->CreatedAt, secs(std::chrono::system_clock::now()));
  EXPECT_THAT(treeOf(p->DirPath),
              ElementsAre("icons", "icons/16.png", "js", "js/app.js", "manifest.json"));
  EXPECT_EQ(readFile(fs::path(p->DirPath) / "js/app.js"), "console.log(1)");
  EXPECT_THAT(records(), ElementsAre(*p));
  EXPECT_TRUE(fs::exists(zip)) << "the archive is only read";
}

TEST_F(PluginTest, SameArchiveTwiceGivesTwoExtensions) {
  auto zip = archive({{"manifest.json", manifestJson("Twice")}});
  auto a = manager->Import(zip.string());
  auto b = manager->Import(zip.string());
  ASSERT_TRUE(a && b);
  EXPECT_NE(a->ID, b->ID);
  EXPECT_NE(a->DirPath, b->DirPath);
  EXPECT_EQ(records().size(), 2u);
  EXPECT_TRUE(fs::exists(fs::path(a->DirPath) / "manifest.json"));
  EXPECT_TRUE(fs::exists(fs::path(b->DirPath) / "manifest.json"));
}

// Where manifest.json may sit, and what the extension folder looks like afterwards.
TEST_F(PluginTest, ManifestLocations) {
  struct Case {
    const char* what;
    std::vector<ZipEntry> entries;
    std::string error;  // empty: success
    std::string name;
    std::vector<std::string> tree;
  };
  const std::vector<Case> cases = {
      {"top level",
       {{"manifest.json", manifestJson("Top")}, {"bg.js", "1"}},
       "",
       "Top",
       {"bg.js", "manifest.json"}},
      {"one folder is lifted up",
       {{"ext/", "", true}, {"ext/manifest.json", manifestJson("One")}, {"ext/lib/a.js", "a"}},
       "",
       "One",
       {"lib", "lib/a.js", "manifest.json"}},
      {"two folders: the first by name wins, the other stays",
       {{"zeta/manifest.json", manifestJson("Zeta")},
        {"alpha/manifest.json", manifestJson("Alpha")},
        {"alpha/a.js", "a"},
        {"readme.txt", "r"}},
       "",
       "Alpha",
       {"a.js", "manifest.json", "readme.txt", "zeta", "zeta/manifest.json"}},
      {"top level beats a folder, nothing moves",
       {{"manifest.json", manifestJson("Top")}, {"sub/manifest.json", manifestJson("Sub")}},
       "",
       "Top",
       {"manifest.json", "sub", "sub/manifest.json"}},
      {"a lifted file replaces a plain file at the top",
       {{"a.js", "old"}, {"ext/manifest.json", manifestJson("Lift")}, {"ext/a.js", "new"}},
       "",
       "Lift",
       {"a.js", "manifest.json"}},
      {"localisation placeholder kept as written",
       {{"manifest.json", manifestJson("__MSG_appName__")}},
       "",
       "__MSG_appName__",
       {"manifest.json"}},
      {"manifest only two levels down", {{"a/b/manifest.json", manifestJson("Deep")}}, kNoManifest},
      {"no manifest at all", {{"readme.txt", "r"}}, kNoManifest},
      {"manifest.json that is a folder", {{"manifest.json/x", "x"}}, kNoManifest},
      {"version 1", {{"manifest.json", manifestJson("Old", 1)}}, kInvalid},
      {"empty name", {{"manifest.json", manifestJson("", 3)}}, kInvalid},
      {"no manifest_version", {{"manifest.json", R"({"name":"x"})"}}, kInvalid},
      {"version as text",
       {{"manifest.json", R"({"name":"x","manifest_version":"3"})"}},
       "manifest.json 解析失败: "},
      {"version as fraction",
       {{"manifest.json", R"({"name":"x","manifest_version":2.5})"}},
       "manifest.json 解析失败: "},
      {"icons as list",
       {{"manifest.json", R"({"name":"x","manifest_version":3,"icons":["a.png"]})"}},
       "manifest.json 解析失败: "},
      {"icon value not text",
       {{"manifest.json", R"({"name":"x","manifest_version":3,"icons":{"16":16}})"}},
       "manifest.json 解析失败: "},
      {"name as number",
       {{"manifest.json", R"({"name":5,"manifest_version":3})"}},
       "manifest.json 解析失败: "},
      {"not JSON", {{"manifest.json", "{name"}}, "manifest.json 解析失败: "},
      {"a list at the root", {{"manifest.json", "[]"}}, "manifest.json 解析失败: "},
      {"lifting onto the folder's own name fails",
       {{"ext/manifest.json", manifestJson("Self")}, {"ext/ext/a.js", "a"}},
       "rename "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto p = manager->Import(archive(c.entries).string());
    if (!c.error.empty()) {
      ASSERT_FALSE(p);
      EXPECT_THAT(p.error().message, StartsWith(c.error));
      if (c.error.back() != ' ') {
        EXPECT_EQ(p.error().message, c.error);
      }
      expectNothingLeft();
      continue;
    }
    ASSERT_TRUE(p) << p.error().message;
    EXPECT_EQ(p->Name, c.name);
    EXPECT_EQ(treeOf(p->DirPath), c.tree);
    ASSERT_TRUE(manager->Delete(p->ID));
  }
}

TEST_F(PluginTest, ManifestDecodingIsStrictOnlyForItsKeys) {
  auto m = plugin::decodeManifest(
      R"({"name":"N","version":"2.1","manifest_version":3,"description":null,
          "icons":{"16":"i.png"},"permissions":["tabs"],"extra":{"deep":[1,2]}})");
  ASSERT_TRUE(m) << m.error().message;
  EXPECT_EQ(m->Name, "N");
  EXPECT_EQ(m->Version, "2.1");
  EXPECT_EQ(m->ManifestVersion, 3);
  EXPECT_EQ(m->Description, "");
  EXPECT_EQ(m->Icons.at("16"), "i.png");
}

// A manifest_version nested a million levels deep: refused by its type, where writing the value
// into the message would recurse once per level and overflow the stack.
TEST(ManifestDecoding, DeeplyNestedWrongValueIsRefusedWithoutOverflow) {
  const std::size_t depth = 1000000;
  auto m = plugin::decodeManifest(R"({"name":"x","manifest_version":)" + std::string(depth, '[') +
                                  std::string(depth, ']') + "}");
  ASSERT_FALSE(m);
  EXPECT_EQ(m.error().message, "manifest.json 解析失败: 嵌套超过 64 层");
  auto nested = plugin::decodeManifest(R"({"name":"x","manifest_version":[[[1]]]})");
  ASSERT_FALSE(nested);
  EXPECT_EQ(nested.error().message,
            "manifest.json 解析失败: \"manifest_version\" 应为整数，实际为 array");
  auto shallow = plugin::decodeManifest(R"({"manifest_version":2.5})");
  ASSERT_FALSE(shallow);
  EXPECT_THAT(shallow.error().message, HasSubstr("实际为 2.5"));
}

// Names that would land outside the extension folder: refused with the stored name, and no
// byte written anywhere, neither below the data directory nor where the name points.
TEST_F(PluginTest, HostileNamesAreRefused) {
  struct Case {
    std::string name;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"../evil.js", "非法路径（越界）: ../evil.js"},
      {"..\\evil.js", "非法路径（越界）: ..\\evil.js"},
      {"a/../../b", "非法路径（越界）: a/../../b"},
      {".", "非法路径（越界）: ."},
      {"C:\\x", "非法路径: C:\\x"},
      {"C:/x", "非法路径: C:/x"},
      {"\\\\server\\share\\x", "非法路径: \\\\server\\share\\x"},
      {"//x", "非法路径: //x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The manifest comes first so that a name that slipped through would be the only fault.
    auto zip = rawArchive({{"manifest.json", manifestJson("Evil")}, {c.name, "pwned"}});
    auto p = manager->Import(zip.string());
    ASSERT_FALSE(p);
    EXPECT_EQ(p.error().message, c.error);
    expectNothingLeft();
    auto tree = treeOf(dir.path());
    std::erase_if(tree, [](const std::string& p) { return p.starts_with("data/data.db"); });
    EXPECT_THAT(tree, ElementsAre("data", "data/extensions", "in", "in/raw.zip"));
    EXPECT_FALSE(fs::exists("/x"));
    EXPECT_FALSE(fs::exists("/b"));
  }
}

TEST_F(PluginTest, LeadingSeparatorStaysInside) {
  const std::string outside = (dir / "outside.txt").string();
  auto zip = rawArchive({{"manifest.json", manifestJson("Rooted")}, {outside, "inside"}});
  auto p = manager->Import(zip.string());
  ASSERT_TRUE(p) << p.error().message;
  EXPECT_FALSE(fs::exists(outside));
  EXPECT_EQ(readFile(fs::path(p->DirPath) / fs::path(outside).relative_path()), "inside");
}

TEST_F(PluginTest, EntryCountLimit) {
  auto entries = [](int n) {
    std::vector<ZipEntry> e{{"manifest.json", manifestJson("Many")}};
    for (int i = 1; i < n; ++i) e.push_back({"f/" + std::to_string(i) + ".js", "x"});
    return e;
  };
  auto ok = manager->Import(archive(entries(2000), "2000.zip").string());
  ASSERT_TRUE(ok) << ok.error().message;
  EXPECT_EQ(treeOf(ok->DirPath).size(), 2001u);  // the manifest, "f" and the 1999 files in it

  auto dest = dir / "dest";
  fs::create_directories(dest);
  auto refused = plugin::unzip(archive(entries(2001), "2001.zip"), dest);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "压缩包内文件过多（>2000）");
  EXPECT_TRUE(treeOf(dest).empty());
  auto viaImport = manager->Import((dir / "in/2001.zip").string());
  ASSERT_FALSE(viaImport);
  EXPECT_EQ(records().size(), 1u);
  EXPECT_EQ(treeOf(extensions()).size(), 2002u);  // only the first import's folder
}

// The copy stops at the declared size and refuses data that does not match the headers.
TEST_F(PluginTest, EntryDataMustMatchItsHeaders) {
  const std::string kib(1024, 'k');
  struct Case {
    const char* what;
    RawEntry entry;
    std::string error;
    std::uintmax_t maxWritten;
  };
  const std::vector<Case> cases = {
      {"inflates far past its declared 1 KiB",
       {"bomb.js", std::string(64 << 20, '\0'), true, 1024u, std::nullopt},
       "压缩包条目数据超出声明的大小: bomb.js",
       1024},
      {"declares more than it holds",
       {"short.js", kib, false, 4096u, std::nullopt},
       "",  // libzip may notice before we do; either way it fails
       4096},
      {"stored with a wrong checksum", {"crc.js", kib, false, std::nullopt, 0xdeadbeefu}, "", 1024},
      {"deflated with a wrong checksum",
       {"crc.js", kib, true, std::nullopt, 0x12345678u},
       "",
       1024},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dest;
    auto zip = rawArchive({c.entry});
    auto st = plugin::unzip(zip, dest.path());
    ASSERT_FALSE(st);
    if (!c.error.empty()) {
      EXPECT_EQ(st.error().message, c.error);
    }
    auto target = dest / c.entry.name;
    if (fs::exists(target)) {
      EXPECT_LE(fs::file_size(target), c.maxWritten);
    }

    auto p = manager->Import(zip.string());
    ASSERT_FALSE(p);
    expectNothingLeft();
  }
}

TEST_F(PluginTest, EntrySizeLimit) {
  auto dest = dir / "dest";
  auto big = rawArchive({{"big.bin", "", true, 104857601u}});
  auto st = plugin::unzip(big, dest);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message, "文件过大: big.bin");

  // Exactly the limit passes.
  auto exact =
      archive({{"manifest.json", manifestJson("Big")}, {"big.bin", std::string(104857600, '\0')}});
  auto p = manager->Import(exact.string());
  ASSERT_TRUE(p) << p.error().message;
  EXPECT_EQ(fs::file_size(fs::path(p->DirPath) / "big.bin"), 104857600u);
}

TEST_F(PluginTest, LinksAndModesAreNotApplied) {
  auto zip = rawArchive({
      {"manifest.json", manifestJson("Links")},
      {"link", "/etc/passwd", false, std::nullopt, std::nullopt, 0, 3, 0120777u << 16},
      {"run.sh", "#!/bin/sh", false, std::nullopt, std::nullopt, 0, 3, 0104777u << 16},
      {"dosdir", "", false, std::nullopt, std::nullopt, 0, 0, 0x10},
  });
  auto p = manager->Import(zip.string());
  ASSERT_TRUE(p) << p.error().message;
  fs::path d = p->DirPath;
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(d / "link")));
  EXPECT_EQ(readFile(d / "link"), "/etc/passwd");
  auto perms = fs::status(d / "run.sh").permissions();
  EXPECT_EQ(perms & (fs::perms::owner_exec | fs::perms::set_uid), fs::perms::none);
  EXPECT_TRUE(fs::is_directory(d / "dosdir"));
}

TEST_F(PluginTest, EncryptedEntryIsRefused) {
  auto zip =
      rawArchive({{"manifest.json", manifestJson("Secret"), false, std::nullopt, std::nullopt, 1}});
  auto p = manager->Import(zip.string());
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error().message, "不支持加密的压缩包条目: manifest.json");
  expectNothingLeft();
}

TEST_F(PluginTest, ArchivePathChecks) {
  auto good = archive({{"manifest.json", manifestJson("Name")}});
  fs::copy_file(good, dir / "in/EXT.ZIP");
  fs::copy_file(good, dir / "in/ext.zip.bak");
  fs::copy_file(good, dir / "in/noext");
  fs::create_directories(dir / "in/folder.zip");
  fs::create_directories(dir / "in/a.zip");
  fs::copy_file(good, dir / "in/a.zip/plain");
  writeFile(dir / "in/page.zip", "<html>not a zip</html>");

  struct Case {
    std::string path;
    std::string error;  // a prefix; empty for success
  };
  const std::vector<Case> cases = {
      {(dir / "in/EXT.ZIP").string(), ""},
      {(dir / "in/ext.zip.bak").string(), "仅支持 .zip 格式的扩展包"},
      {(dir / "in/noext").string(), "仅支持 .zip 格式的扩展包"},
      {(dir / "in/a.zip/plain").string(), "仅支持 .zip 格式的扩展包"},
      {(dir / "in/missing.zip").string(), "无法读取文件: "},
      {(dir / "in/missing.txt").string(), "无法读取文件: "},
      {(dir / "in/folder.zip").string(), "解压失败: "},
      {(dir / "in/page.zip").string(), "解压失败: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto p = manager->Import(c.path);
    if (c.error.empty()) {
      ASSERT_TRUE(p) << p.error().message;
      ASSERT_TRUE(manager->Delete(p->ID));
      continue;
    }
    ASSERT_FALSE(p);
    EXPECT_THAT(p.error().message, StartsWith(c.error));
    expectNothingLeft();
  }
}

TEST_F(PluginTest, ArchiveSizeLimit) {
  // Sparse files: the size test comes before anything is read.
  auto exact = dir / "in/exact.zip";
  auto over = dir / "in/over.zip";
  writeFile(exact, "");
  writeFile(over, "");
  fs::resize_file(exact, 209715200);
  fs::resize_file(over, 209715201);

  auto a = manager->Import(exact.string());
  ASSERT_FALSE(a);
  EXPECT_THAT(a.error().message, StartsWith("解压失败: "));
  auto b = manager->Import(over.string());
  ASSERT_FALSE(b);
  EXPECT_EQ(b.error().message, "压缩包过大（>200MB）");
  expectNothingLeft();
}

TEST_F(PluginTest, StoreFailureRemovesTheFolder) {
  rawQuery(data(), "DROP TABLE plugins");
  auto p = manager->Import(archive({{"manifest.json", manifestJson("Lost")}}).string());
  ASSERT_FALSE(p);
  EXPECT_THAT(p.error().message, HasSubstr("plugins"));
  EXPECT_TRUE(treeOf(extensions()).empty());
}

TEST(PluginManager, NewManagerCreatesTheRootAndReportsFailure) {
  TempDir dir;
  auto m = plugin::NewManager(dir / "a/b", nullptr);
  ASSERT_TRUE(m) << m.error().message;
  EXPECT_TRUE(fs::is_directory(dir / "a/b/extensions"));
  EXPECT_EQ((*m)->extensionsRoot(), dir / "a/b/extensions");

  writeFile(dir / "file", "x");
  auto bad = plugin::NewManager(dir / "file", nullptr);
  ASSERT_FALSE(bad);
  EXPECT_FALSE(bad.error().message.empty());
}

}  // namespace
}  // namespace pluvara::testing

namespace pluvara::testing {
namespace {

// Archives whose manifest would cost far more memory than the archive's size: refused with a
// clear error, the depth one well before the whole text is parsed.
TEST_F(PluginTest, HostileManifestsAreRefused) {
  const auto start = std::chrono::steady_clock::now();
  const std::string deep = R"({"name":"Deep","manifest_version":3,"ignored":)" +
                           std::string(500000, '[') + std::string(500000, ']') + "}";
  ASSERT_LT(deep.size(), 1024u * 1024u);
  const std::string wide =
      R"({"name":"x","manifest_version":3,"pad":")" + std::string(1024 * 1024, 'a') + "\"}";
  struct Case {
    const char* what;
    std::vector<ZipEntry> entries;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"deep nesting under an ignored key",
       {{"manifest.json", deep}},
       "manifest.json 解析失败: 嵌套超过 64 层"},
      {"deep nesting one folder down",
       {{"ext/manifest.json", deep}},
       "manifest.json 解析失败: 嵌套超过 64 层"},
      {"manifest over 1 MiB", {{"manifest.json", wide}}, "manifest.json 过大"},
      {"manifest over 1 MiB one folder down", {{"ext/manifest.json", wide}}, "manifest.json 过大"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto p = manager->Import(archive(c.entries).string());
    ASSERT_FALSE(p);
    EXPECT_EQ(p.error().message, c.error);
    expectNothingLeft();
  }
  // Generous: the point is that nothing grows with the nesting, not a speed figure.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));

  // Only the manifest the import reads is bounded; a large file of that name deeper down is data.
  auto fine = manager->Import(
      archive({{"manifest.json", manifestJson("Fine")}, {"a/b/manifest.json", wide}}).string());
  ASSERT_TRUE(fine) << fine.error().message;
}

TEST(ManifestText, SizeIsEnforcedWhileReading) {
  TempDir dir;
  for (std::size_t size : {std::size_t{1024 * 1024}, std::size_t{1024 * 1024 + 1}}) {
    SCOPED_TRACE(size);
    writeFile(dir / "manifest.json", std::string(size, ' '));
    auto text = plugin::readManifestText(dir / "manifest.json");
    if (size <= 1024 * 1024) {
      ASSERT_TRUE(text) << text.error().message;
      EXPECT_EQ(text->size(), size);
    } else {
      ASSERT_FALSE(text);
      EXPECT_EQ(text.error().message, "manifest.json 过大");
    }
  }
}

}  // namespace
}  // namespace pluvara::testing
