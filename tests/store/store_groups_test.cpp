#include <nlohmann/json.hpp>

#include "tests/store/store_fixture.hpp"

namespace pluvara::testing {
namespace {

using Rows = std::vector<std::vector<std::string>>;

std::string groupOf(store::Store& db, const std::string& id) {
  auto a = db.GetAvatar(id);
  EXPECT_TRUE(a && *a);
  return a && *a ? (*a)->Group : "<missing>";
}

TEST_F(StoreTest, GroupRoundTripsThroughCreateUpdateListAndJson) {
  auto a = avatar("a", 1);
  a.Group = "店铺 <A>&";
  ASSERT_TRUE(db->CreateAvatar(a));
  ASSERT_TRUE(db->CreateAvatar(avatar("b", 2)));
  EXPECT_EQ(groupOf(*db, "a"), "店铺 <A>&");
  EXPECT_EQ(groupOf(*db, "b"), "");

  auto list = db->ListAvatars().value();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].Group, "店铺 <A>&");
  EXPECT_EQ(list[1].Group, "");
  auto json = nlohmann::json::parse(db->ListAvatarsJson().value());
  EXPECT_EQ(json[0]["group"], "店铺 <A>&");
  EXPECT_EQ(json[1]["group"], "");

  a.Group = "B组";
  ASSERT_TRUE(db->UpdateAvatar(a));
  EXPECT_EQ(groupOf(*db, "a"), "B组");
  // Leaving a group leaves no row behind.
  a.Group = "";
  ASSERT_TRUE(db->UpdateAvatar(a));
  EXPECT_EQ(groupOf(*db, "a"), "");
  EXPECT_EQ(rawQuery(dir.path(), "SELECT count(*) FROM avatar_groups"), (Rows{{"0"}}));
  // An update of an avatar that is gone creates no group for it.
  auto ghost = avatar("ghost");
  ghost.Group = "x";
  ASSERT_TRUE(db->UpdateAvatar(ghost));
  EXPECT_EQ(rawQuery(dir.path(), "SELECT count(*) FROM avatar_groups"), (Rows{{"0"}}));
}

TEST_F(StoreTest, GroupGoesWithItsAvatar) {
  auto a = avatar("a");
  a.Group = "g";
  ASSERT_TRUE(db->CreateAvatar(a));
  ASSERT_TRUE(db->DeleteAvatar("a"));
  EXPECT_EQ(rawQuery(dir.path(), "SELECT count(*) FROM avatar_groups"), (Rows{{"0"}}));
  // A new avatar that happens to get the same ID starts without the old group.
  ASSERT_TRUE(db->CreateAvatar(avatar("a")));
  EXPECT_EQ(groupOf(*db, "a"), "");
}

TEST_F(StoreTest, SetAvatarsGroupMovesExistingAvatarsOnly) {
  for (const char* id : {"a", "b", "c"}) ASSERT_TRUE(db->CreateAvatar(avatar(id)));
  ASSERT_TRUE(db->SetAvatarsGroup({"a", "c", "gone"}, "新组"));
  EXPECT_EQ(groupOf(*db, "a"), "新组");
  EXPECT_EQ(groupOf(*db, "b"), "");
  EXPECT_EQ(groupOf(*db, "c"), "新组");
  EXPECT_EQ(rawQuery(dir.path(), "SELECT avatar_id FROM avatar_groups ORDER BY avatar_id"),
            (Rows{{"a"}, {"c"}}));
  ASSERT_TRUE(db->SetAvatarsGroup({"a"}, ""));
  EXPECT_EQ(groupOf(*db, "a"), "");
}

TEST_F(StoreTest, CreateAvatarsIsAllOrNoneAndKeepsTheOrderWithinOneSecond) {
  std::vector<models::Avatar> batch;
  for (int i = 0; i < 50; ++i) {
    auto a = avatar("id-" + std::to_string(49 - i), 7);  // IDs sort against the batch order
    a.Group = i % 2 ? "odd" : "";
    a.ProxyPass = "pw" + std::to_string(i);
    batch.push_back(a);
  }
  ASSERT_TRUE(db->CreateAvatars(batch));
  auto list = db->ListAvatars().value();
  ASSERT_EQ(list.size(), 50u);
  for (int i = 0; i < 50; ++i) {
    EXPECT_EQ(list[i].ID, batch[i].ID);
    EXPECT_EQ(list[i].Group, batch[i].Group);
    EXPECT_EQ(list[i].ProxyPass, batch[i].ProxyPass);
  }

  // A clash in the middle of a batch stores none of it, group rows included.
  std::vector<models::Avatar> clash = {avatar("new-1"), avatar("id-3"), avatar("new-2")};
  clash[0].Group = "g";
  EXPECT_FALSE(db->CreateAvatars(clash));
  EXPECT_EQ(db->ListAvatars().value().size(), 50u);
  EXPECT_FALSE(db->GetAvatar("new-1").value());
  EXPECT_EQ(rawQuery(dir.path(), "SELECT count(*) FROM avatar_groups WHERE avatar_id = 'new-1'"),
            (Rows{{"0"}}));
}

}  // namespace
}  // namespace pluvara::testing
