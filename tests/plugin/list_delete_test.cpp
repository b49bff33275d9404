#include "tests/plugin/plugin_fixture.hpp"
#include "tests/store/store_fixture.hpp"

namespace pluvara::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

TEST(Base64, MatchesTheStandardVectors) {
  const std::pair<std::string, std::string> vectors[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {std::string("\xff\xfe\x00", 3), "//4A"},
  };
  for (const auto& [in, out] : vectors) EXPECT_EQ(plugin::base64(in), out) << in;
}

TEST(LoadIcon, PicksTheLargestCandidate) {
  struct Case {
    const char* what;
    std::vector<std::string> files;
    std::string expected;  // the file whose bytes make the icon, or "" for none
  };
  const std::vector<Case> cases = {
      {"128x128 beats 128",
       {"icons/128.png", "icons/128x128.png", "icons/16.png"},
       "icons/128x128.png"},
      {"128 beats 48 and 16", {"icons/16.png", "icons/48.png", "icons/128.png"}, "icons/128.png"},
      {"only 16", {"icons/16.png"}, "icons/16.png"},
      {"other names", {"icons/32.png", "icon.png", "icons/128.PNG"}, ""},
      {"a folder named like a candidate", {"icons/128x128.png/x", "icons/48.png"}, "icons/48.png"},
      {"nothing", {}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    for (const auto& f : c.files) {
      fs::create_directories((dir / f).parent_path());
      writeFile(dir / f, "bytes of " + f);
    }
    std::string expected =
        c.expected.empty() ? ""
                           : "data:image/png;base64," + plugin::base64("bytes of " + c.expected);
    EXPECT_EQ(plugin::loadIcon(dir.path()), expected);
  }
}

// The manifest's own icons come first, largest first; names that would leave the extension's
// folder are passed over, and the usual file names remain the fallback.
TEST(LoadIcon, ManifestIconsFirstAndInsideTheFolder) {
  TempDir outside;
  writeFile(outside / "secret.png", "outside bytes");
  struct Case {
    const char* what;
    std::string icons;  // the manifest's "icons" object
    std::vector<std::string> files;
    std::string expected;
  };
  const std::string away = (outside / "secret.png").string();
  const std::vector<Case> cases = {
      {"largest named icon",
       R"({"16":"img/s.png","48":"icon48.png","32":"img/m.png"})",
       {"img/s.png", "icon48.png", "img/m.png", "icons/128.png"},
       "icon48.png"},
      {"sizes compare as numbers",
       R"({"128":"big.png","96":"mid.png"})",
       {"big.png", "mid.png"},
       "big.png"},
      {"largest missing, next one used",
       R"({"128":"gone.png","48":"here.png"})",
       {"here.png"},
       "here.png"},
      {"leading slash is the folder", R"({"48":"/img/a.png"})", {"img/a.png"}, "img/a.png"},
      {"climbing out is passed over",
       R"({"128":"../secret.png","16":"icons/16.png"})",
       {"icons/16.png"},
       "icons/16.png"},
      {"an absolute path stays inside",
       R"({"128":")" + away + R"("})",
       {"icons/48.png"},
       "icons/48.png"},
      {"no usable named icon falls back",
       R"({"128":"none.png"})",
       {"icons/48.png"},
       "icons/48.png"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir root;
    fs::create_directories(root / "ext");
    fs::path dir = root / "ext";
    writeFile(root / "secret.png", "outside bytes");
    writeFile(dir / "manifest.json",
              R"({"name":"I","manifest_version":3,"icons":)" + c.icons + "}");
    for (const auto& f : c.files) {
      fs::create_directories((dir / f).parent_path());
      writeFile(dir / f, "bytes of " + f);
    }
    EXPECT_EQ(plugin::loadIcon(dir),
              "data:image/png;base64," + plugin::base64("bytes of " + c.expected));
  }

  // A link inside the folder that points out of it is passed over too.
  TempDir root;
  writeFile(root / "manifest.json", R"({"name":"L","manifest_version":3,"icons":{"48":"l.png"}})");
  fs::create_symlink(outside / "secret.png", root / "l.png");
  EXPECT_EQ(plugin::loadIcon(root.path()), "");
  // A damaged manifest leaves the usual names.
  writeFile(root / "manifest.json", "{");
  fs::create_directories(root / "icons");
  writeFile(root / "icons" / "16.png", "sixteen");
  EXPECT_EQ(plugin::loadIcon(root.path()), "data:image/png;base64," + plugin::base64("sixteen"));
}

TEST_F(PluginTest, ListFillsIconsOldestFirst) {
  auto empty = manager->List();
  ASSERT_TRUE(empty) << empty.error().message;
  EXPECT_THAT(*empty, IsEmpty());

  auto withIcon = manager->Import(
      archive({{"manifest.json", manifestJson("A")}, {"icons/48.png", "PNG48"}}).string());
  ASSERT_TRUE(withIcon);
  auto without = manager->Import(archive({{"manifest.json", manifestJson("B")}}).string());
  ASSERT_TRUE(without);
  // Equal import seconds are possible; give the records distinct times.
  rawQuery(data(), "UPDATE plugins SET created_at = 20 WHERE id = '" + withIcon->ID + "'");
  rawQuery(data(), "UPDATE plugins SET created_at = 10 WHERE id = '" + without->ID + "'");

  auto list = manager->List();
  ASSERT_TRUE(list) << list.error().message;
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0].ID, without->ID);
  EXPECT_EQ((*list)[0].IconBase64, "");
  EXPECT_EQ((*list)[1].ID, withIcon->ID);
  EXPECT_EQ((*list)[1].IconBase64, "data:image/png;base64," + plugin::base64("PNG48"));

  // Icons are read at every listing, never stored.
  fs::remove(fs::path(withIcon->DirPath) / "icons/48.png");
  list = manager->List();
  ASSERT_TRUE(list);
  EXPECT_EQ((*list)[1].IconBase64, "");
}

TEST_F(PluginTest, ListReportsStoreFailure) {
  rawQuery(data(), "DROP TABLE plugins");
  auto list = manager->List();
  ASSERT_FALSE(list);
  EXPECT_THAT(list.error().message, HasSubstr("plugins"));
}

TEST_F(PluginTest, DeleteRemovesRecordFolderAndReferences) {
  auto keep = manager->Import(archive({{"manifest.json", manifestJson("Keep")}}).string());
  auto gone = manager->Import(archive({{"manifest.json", manifestJson("Gone")}}).string());
  ASSERT_TRUE(keep && gone);
  models::Avatar a;
  a.ID = "avatar-1";
  a.Name = "one";
  a.Status = "stopped";
  a.PluginIDs = {keep->ID, gone->ID};
  ASSERT_TRUE(db->CreateAvatar(a));

  ASSERT_TRUE(manager->Delete(gone->ID));
  EXPECT_FALSE(fs::exists(gone->DirPath));
  EXPECT_TRUE(fs::exists(keep->DirPath));
  EXPECT_THAT(records(), ElementsAre(*keep));
  auto after = db->GetAvatar("avatar-1");
  ASSERT_TRUE(after && *after);
  EXPECT_THAT((*after)->PluginIDs, ElementsAre(keep->ID));

  // An unknown ID, and the same ID again, succeed and change nothing.
  EXPECT_TRUE(manager->Delete(gone->ID));
  EXPECT_TRUE(manager->Delete("no-such-id"));
  EXPECT_THAT(records(), ElementsAre(*keep));
  EXPECT_TRUE(fs::exists(keep->DirPath));
}

// A record's folder comes from the database; one that points outside the extensions root (an
// edited or damaged database) must never make a removal delete someone else's folder.
TEST_F(PluginTest, DeleteNeverRemovesFoldersOutsideTheRoot) {
  fs::create_directories(dir / "precious");
  writeFile(dir / "precious/file", "keep me");
  fs::create_symlink(dir / "precious", extensions() / "link");

  const std::vector<std::string> outside = {
      (dir / "precious").string(),
      (extensions() / ".." / ".." / "precious").string(),
      (extensions() / "link").string(),  // a link inside the root to a folder outside
      extensions().string(),             // the root itself
      "",
  };
  for (std::size_t i = 0; i < outside.size(); ++i) {
    SCOPED_TRACE(outside[i]);
    models::Plugin p;
    p.ID = "p" + std::to_string(i);
    p.Name = "x";
    p.DirPath = outside[i];
    ASSERT_TRUE(db->CreatePlugin(p));
    models::Avatar a;
    a.ID = "a" + std::to_string(i);
    a.Status = "stopped";
    a.PluginIDs = {p.ID};
    ASSERT_TRUE(db->CreateAvatar(a));

    auto st = manager->Delete(p.ID);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message, "扩展目录不在扩展文件夹内，未删除: " + outside[i]);
    EXPECT_EQ(readFile(dir / "precious/file"), "keep me");
    EXPECT_TRUE(fs::is_directory(extensions()));
    auto gone = db->GetPlugin(p.ID);
    ASSERT_TRUE(gone);
    EXPECT_FALSE(*gone);
    auto avatar = db->GetAvatar(a.ID);
    ASSERT_TRUE(avatar && *avatar);
    EXPECT_THAT((*avatar)->PluginIDs, IsEmpty());
  }
}

}  // namespace
}  // namespace pluvara::testing
