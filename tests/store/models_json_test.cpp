#include <gtest/gtest.h>

#include "internal/models/json.hpp"
#include "internal/util/json_text.hpp"

namespace pluvara::models {
namespace {

TEST(ModelsJson, AvatarKeysInFieldOrderWithArrays) {
  Avatar a;
  a.ID = "x";
  auto text = toJson(a).dump();
  EXPECT_EQ(text, R"({"id":"x","name":"","emoji":"","proxyType":"","proxyHost":"","proxyPort":0,)"
                  R"("proxyUser":"","proxyPass":"","ua":"","resolution":"","timezone":"",)"
                  R"("language":"","startupUrls":[],"pluginIds":[],"showTitle":false,)"
                  R"("userDataDir":"","debugPort":0,"status":"","createdAt":0,"group":""})");
  EXPECT_EQ(toJson(std::vector<Avatar>{}).dump(), "[]");
  Plugin p;
  EXPECT_EQ(toJson(p).dump(), R"({"id":"","name":"","version":"","description":"","iconBase64":"",)"
                              R"("dirPath":"","sourceZip":"","createdAt":0})");
}

TEST(ModelsJson, DecodingLeavesMissingAndNullEmptyAndDropsUnknownKeys) {
  auto a = avatarFromJson(nlohmann::json::parse(
      R"({"name":"n","proxyPort":7890,"startupUrls":null,"pluginIds":["a","a"],)"
      R"("showTitle":true,"extra":{"x":1},"emoji":null})"));
  ASSERT_TRUE(a) << a.error().message;
  EXPECT_EQ(a->Name, "n");
  EXPECT_EQ(a->ProxyPort, 7890);
  EXPECT_TRUE(a->StartupURLs.empty());
  EXPECT_EQ(a->PluginIDs, (std::vector<std::string>{"a", "a"}));
  EXPECT_TRUE(a->ShowTitle);
  EXPECT_EQ(a->Emoji, "");
  // Records from before groups existed carry no "group" key.
  EXPECT_EQ(a->Group, "");
  // Encoding and decoding are inverse.
  auto again = avatarFromJson(nlohmann::json::parse(toJson(*a).dump()));
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *a);
}

TEST(ModelsJson, DecodingIsStrictAboutTypes) {
  struct Case {
    const char* json;
    const char* key;
  };
  for (const Case& c :
       {Case{R"({"proxyPort":7890.5})", "proxyPort"}, Case{R"({"proxyPort":"7890"})", "proxyPort"},
        Case{R"({"proxyPort":1e3})", "proxyPort"},
        Case{R"({"proxyPort":18446744073709551615})", "proxyPort"}, Case{R"({"name":5})", "name"},
        Case{R"({"showTitle":1})", "showTitle"}, Case{R"({"startupUrls":"a"})", "startupUrls"},
        Case{R"({"pluginIds":[1]})", "pluginIds"}, Case{R"({"createdAt":true})", "createdAt"},
        Case{R"({"group":["a"]})", "group"}}) {
    auto a = avatarFromJson(nlohmann::json::parse(c.json));
    ASSERT_FALSE(a) << c.json;
    EXPECT_NE(a.error().message.find(c.key), std::string::npos) << a.error().message;
  }
  EXPECT_FALSE(avatarFromJson(nlohmann::json::parse("[1]")));
  EXPECT_FALSE(avatarFromJson(nlohmann::json::parse("\"x\"")));
  EXPECT_TRUE(avatarFromJson(nlohmann::json::parse(R"({"proxyPort":-1})")));
}

}  // namespace
}  // namespace pluvara::models

namespace pluvara::models {
namespace {

TEST(ModelsJson, DirectAvatarEncodingMatchesTheGeneralEncoder) {
  std::vector<Avatar> list;
  for (const char* s : {"plain", "<script>&amp;</script>", "quote\" back\\slash", "\n\r\t\b\f",
                        "\x01\x1f\x7f", "汉字 🦊", "line\xE2\x80\xA8sep\xE2\x80\xA9",
                        "bad \xff\xfe utf8", "\xE2\x80", "overlong \xC0\xAF", ""}) {
    Avatar a;
    a.ID = s;
    a.Name = s;
    a.StartupURLs = {s, s};
    a.ProxyPort = -7;
    a.ShowTitle = true;
    a.CreatedAt = 1700000000;
    a.Group = s;
    list.push_back(a);
  }
  EXPECT_EQ(encodeAvatars(list), compactJson(toJson(list)));
  EXPECT_EQ(encodeAvatars({}), "[]");
}

}  // namespace
}  // namespace pluvara::models
