#include <fstream>
#include <iterator>

#include "internal/models/json.hpp"
#include "tests/store/store_fixture.hpp"

namespace pluvara::testing {
namespace {

using Rows = std::vector<std::vector<std::string>>;

TEST_F(StoreTest, AvatarRoundTripsEveryField) {
  models::Avatar a = avatar("a", 42);
  a.ProxyPort = 7890;
  a.ProxyUser = "u";
  a.ProxyPass = "p@ss";
  a.UA = "UA \"quoted\"";
  a.Resolution = "1280x800";
  a.Timezone = "Asia/Shanghai";
  a.Language = "zh-CN";
  a.StartupURLs = {"https://a.example/?x=1&y=<2>", "b"};
  a.PluginIDs = {"p1", "p1"};
  a.ShowTitle = true;
  a.UserDataDir = "/profiles/a";
  a.DebugPort = 20001;
  a.Status = "running";
  ASSERT_TRUE(db->CreateAvatar(a));
  auto got = db->GetAvatar("a");
  ASSERT_TRUE(got && *got);
  EXPECT_EQ(**got, a);
  EXPECT_EQ(
      rawQuery(dir.path(), "SELECT startup_urls, plugin_ids, show_title FROM avatars"),
      (Rows{{R"(["https://a.example/?x=1\u0026y=\u003c2\u003e","b"])", R"(["p1","p1"])", "1"}}));
}

TEST_F(StoreTest, ListTextMatchesTheRecordsRowByRow) {
  // A full row between emptier ones: nothing of one row may show up in the next.
  models::Avatar full = avatar("b", 2);
  full.Name = "店铺账号 <long enough to leave the small-string buffer> & co";
  full.ProxyUser = "user";
  full.ProxyPass = "p@ss";
  full.UA = "Mozilla/5.0 (X11; Linux x86_64) \"quoted\"";
  full.StartupURLs = {"https://a.example/?x=1&y=<2>", "https://b.example/汉字"};
  full.PluginIDs = {"p1"};
  full.ShowTitle = true;
  full.DebugPort = 20001;
  full.Status = "running";
  EXPECT_EQ(db->ListAvatarsJson().value_or("?"), "[]");
  ASSERT_TRUE(db->CreateAvatar(avatar("a", 1)));
  ASSERT_TRUE(db->CreateAvatar(full));
  ASSERT_TRUE(db->CreateAvatar(avatar("c", 3)));
  rawQuery(dir.path(), "UPDATE avatars SET plugin_ids = 'garbage' WHERE id = 'c'");
  auto list = db->ListAvatars();
  auto text = db->ListAvatarsJson();
  ASSERT_TRUE(list && text);
  ASSERT_EQ(list->size(), 3u);
  EXPECT_EQ(*text, models::encodeAvatars(*list));
}

TEST_F(StoreTest, EmptyListsAreStoredAsEmptyArrays) {
  ASSERT_TRUE(db->CreateAvatar(avatar("a")));
  EXPECT_EQ(rawQuery(dir.path(), "SELECT startup_urls, plugin_ids FROM avatars"),
            (Rows{{"[]", "[]"}}));
}

TEST(ListCodec, EncodesCompactlyWithHtmlEscapes) {
  EXPECT_EQ(store::encodeList({}), "[]");
  EXPECT_EQ(store::encodeList({"a&b", "<i>", "\"q\"", "\xE2\x80\xA8", "汉字"}),
            "[\"a\\u0026b\",\"\\u003ci\\u003e\",\"\\\"q\\\"\",\"\\u2028\",\"汉字\"]");
  struct Case {
    const char* text;
    std::vector<std::string> want;
  };
  for (const Case& c :
       {Case{nullptr, {}}, Case{"null", {}}, Case{"not json", {}}, Case{"{\"a\":1}", {}},
        Case{"[1,2]", {}}, Case{"[\"x\", \"y\"]", {"x", "y"}}, Case{"[\"\\u0026\"]", {"&"}},
        Case{" [ \"a\" ,\n\"b\" ]\t", {"a", "b"}}, Case{"[]", {}}, Case{"[\"\"]", {""}},
        Case{R"(["\"\\\/\b\f\n\r\t"])", {"\"\\/\b\f\n\r\t"}},
        Case{R"(["\u00e9\u4E2D"])", {"é中"}}, Case{R"(["\ud83d\ude00"])", {"😀"}},
        Case{"[\"汉字\", \"x\"]", {"汉字", "x"}}, Case{R"(["\ud83d"])", {}},
        Case{"[\"a\",]", {}}, Case{"[\"a\" \"b\"]", {}}, Case{"[\"a\"] x", {}},
        Case{"[\"a\"", {}}, Case{"[\"a", {}}, Case{R"(["\x"])", {}}, Case{R"(["\u12"])", {}},
        Case{"[\"tab\there\"]", {}}, Case{"[\"a\", 1]", {}}, Case{"[\"\xff\"]", {}}}) {
    EXPECT_EQ(store::decodeList(c.text), c.want) << (c.text ? c.text : "NULL");
  }
  std::string everyAscii;
  for (int c = 1; c < 0x80; ++c) everyAscii += static_cast<char>(c);
  const std::vector<std::string> roundTrip{everyAscii, "", "汉字 é 😀", "\xE2\x80\xA8"};
  EXPECT_EQ(store::decodeList(store::encodeList(roundTrip).c_str()), roundTrip);
}

TEST_F(StoreTest, UndecodableListColumnsReadAsEmpty) {
  ASSERT_TRUE(db->CreateAvatar(avatar("a")));
  rawQuery(dir.path(), "UPDATE avatars SET plugin_ids = 'garbage', startup_urls = 'null'");
  auto list = db->ListAvatars();
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 1u);
  EXPECT_TRUE((*list)[0].PluginIDs.empty());
  EXPECT_TRUE((*list)[0].StartupURLs.empty());
}

TEST_F(StoreTest, MissingRowsAreNoFailure) {
  auto none = db->GetAvatar("nope");
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_value());
  EXPECT_TRUE(db->UpdateAvatar(avatar("nope")));
  EXPECT_TRUE(db->DeleteAvatar("nope"));
  EXPECT_TRUE(db->SetAvatarStatus("nope", "running", 1));
  EXPECT_TRUE(db->ListAvatars().value().empty());
  auto p = db->GetPlugin("nope");
  ASSERT_TRUE(p);
  EXPECT_FALSE(p->has_value());
  EXPECT_TRUE(db->ListPlugins().value().empty());
  // A duplicate ID is the database's constraint error.
  ASSERT_TRUE(db->CreateAvatar(avatar("a")));
  auto dup = db->CreateAvatar(avatar("a"));
  ASSERT_FALSE(dup);
  EXPECT_NE(dup.error().message.find("UNIQUE"), std::string::npos) << dup.error().message;
}

TEST_F(StoreTest, ListsOrderByCreationAndRunningListHasOnlyIdAndPort) {
  ASSERT_TRUE(db->CreateAvatar(avatar("late", 30)));
  ASSERT_TRUE(db->CreateAvatar(avatar("early", 10)));
  ASSERT_TRUE(db->CreateAvatar(avatar("mid", 20)));
  auto list = db->ListAvatars().value();
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].ID, "early");
  EXPECT_EQ(list[2].ID, "late");

  ASSERT_TRUE(db->SetAvatarStatus("mid", "running", 23456));
  auto running = db->ListRunning().value();
  ASSERT_EQ(running.size(), 1u);
  models::Avatar want;
  want.ID = "mid";
  want.DebugPort = 23456;
  EXPECT_EQ(running[0], want);
}

TEST_F(StoreTest, ProxyPasswordNeverReachesTheFileInTheClear) {
  models::Avatar a = avatar("a");
  a.ProxyPass = "hunter2-secret-proxy-pass";
  ASSERT_TRUE(db->CreateAvatar(a));
  a.ProxyPass = "second-secret-after-update";
  ASSERT_TRUE(db->UpdateAvatar(a));
  models::Avatar b = avatar("b");
  ASSERT_TRUE(db->CreateAvatar(b));
  ASSERT_TRUE(db->Close());

  std::ifstream in(dir / "data.db", std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(bytes.find("hunter2"), std::string::npos);
  EXPECT_EQ(bytes.find("second-secret"), std::string::npos);
  auto stored = rawQuery(dir.path(), "SELECT id, proxy_pass FROM avatars ORDER BY id");
  EXPECT_EQ(stored[0][1].rfind("pv1:", 0), 0u);
  EXPECT_EQ(stored[1][1], "");  // the empty password stays empty

  auto same = store::Store::Open(dir.path(), testSecret());
  ASSERT_TRUE(same);
  EXPECT_EQ((*same)->GetAvatar("a").value()->ProxyPass, "second-secret-after-update");
  same->reset();

  // With the key gone the avatar still reads; only the password is lost.
  auto otherKey = store::Store::Open(dir.path(), testSecret(9));
  ASSERT_TRUE(otherKey);
  auto list = (*otherKey)->ListAvatars();
  ASSERT_TRUE(list);
  EXPECT_EQ(list->size(), 2u);
  EXPECT_EQ((*otherKey)->GetAvatar("a").value()->ProxyPass, "");
}

class CleanupTest : public StoreTest {
 protected:
  void withPlugins(const std::vector<std::string>& ids) {
    for (const auto& id : ids) {
      models::Plugin p;
      p.ID = id;
      p.Name = id;
      ASSERT_TRUE(db->CreatePlugin(p));
    }
  }
  void withAvatar(const std::string& id, const std::string& pluginIds) {
    ASSERT_TRUE(db->CreateAvatar(avatar(id)));
    rawQuery(dir.path(),
             "UPDATE avatars SET plugin_ids = '" + pluginIds + "' WHERE id = '" + id + "'");
  }
  Rows lists() { return rawQuery(dir.path(), "SELECT id, plugin_ids FROM avatars ORDER BY id"); }
  // Rows whose list did not change keep their row version: a trigger counts the writes.
  void countWrites() {
    rawQuery(dir.path(),
             "CREATE TABLE writes (id TEXT); CREATE TRIGGER w AFTER UPDATE ON avatars BEGIN "
             "INSERT INTO writes VALUES (new.id); END;");
  }
  Rows writes() { return rawQuery(dir.path(), "SELECT id FROM writes ORDER BY id"); }
};

TEST_F(CleanupTest, RemovePluginDropsEveryOccurrenceAndWritesOnlyChangedRows) {
  withAvatar("a", R"(["P"])");
  withAvatar("b", R"(["Q","P","P"])");
  withAvatar("c", R"(["Q"])");
  withAvatar("d", "not json");
  countWrites();
  ASSERT_TRUE(db->RemovePluginFromAvatars("P"));
  EXPECT_EQ(lists(), (Rows{{"a", "[]"}, {"b", R"(["Q"])"}, {"c", R"(["Q"])"}, {"d", "not json"}}));
  EXPECT_EQ(writes(), (Rows{{"a"}, {"b"}}));

  ASSERT_TRUE(db->RemovePluginFromAvatars("nobody-has-it"));
  EXPECT_EQ(writes(), (Rows{{"a"}, {"b"}}));
}

TEST_F(CleanupTest, PruneKeepsKnownIdsInOrderAndLeavesUndecodableRows) {
  withPlugins({"K1", "K2"});
  withAvatar("a", R"(["X","K2","K1","K2","Y"])");
  withAvatar("b", R"(["K1"])");
  withAvatar("c", "{broken");
  countWrites();
  ASSERT_TRUE(db->PruneOrphanPluginRefs());
  EXPECT_EQ(lists(), (Rows{{"a", R"(["K2","K1","K2"])"}, {"b", R"(["K1"])"}, {"c", "{broken"}}));
  EXPECT_EQ(writes(), (Rows{{"a"}}));
}

TEST_F(CleanupTest, PruneWithNoPluginsEmptiesEveryList) {
  withAvatar("a", R"(["X"])");
  withAvatar("b", "[]");
  ASSERT_TRUE(db->PruneOrphanPluginRefs());
  EXPECT_EQ(lists(), (Rows{{"a", "[]"}, {"b", "[]"}}));
}

TEST_F(StoreTest, PluginRecordsRoundTripWithoutIcon) {
  models::Plugin p{"id1",      "Name",       "1.0", "desc", "data:image/png;base64,AAAA",
                   "/ext/id1", "/tmp/x.zip", 77};
  ASSERT_TRUE(db->CreatePlugin(p));
  auto got = db->GetPlugin("id1").value();
  ASSERT_TRUE(got);
  p.IconBase64.clear();
  EXPECT_EQ(*got, p);
  ASSERT_TRUE(db->DeletePlugin("id1"));
  EXPECT_TRUE(db->ListPlugins().value().empty());
}

}  // namespace
}  // namespace pluvara::testing
