#include "internal/shell/messages.hpp"

#include <gtest/gtest.h>

#include <string>

namespace pluvara::shell {
namespace {

TEST(CallMessage, TakesOpAndPositionalArguments) {
  struct Case {
    const char* body;
    const char* op;
    const char* args;
  } cases[] = {
      {R"({"op":"DeleteAvatar","args":["a-1"]})", "DeleteAvatar", R"(["a-1"])"},
      {R"({"op":"ListAvatars","args":[]})", "ListAvatars", "[]"},
      {R"({"op":"ListAvatars"})", "ListAvatars", "[]"},
      {R"({"op":"ListAvatars","args":null})", "ListAvatars", "[]"},
      {R"({"args":[{"name":"店铺","proxyPort":7890.5,"n":null}],"op":"CreateAvatar"})",
       "CreateAvatar", R"([{"n":null,"name":"店铺","proxyPort":7890.5}])"},
      {R"({"op":"__ready","args":[],"extra":1})", "__ready", "[]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    const auto call = parseCallMessage(c.body);
    ASSERT_TRUE(call.has_value()) << call.error().message;
    EXPECT_EQ(call->op, c.op);
    EXPECT_EQ(nlohmann::json::parse(call->argsJson), nlohmann::json::parse(c.args));
  }
}

TEST(CallMessage, RefusesWhatIsNotACall) {
  const char* bodies[] = {
      "",
      "not json",
      "[]",
      R"("ListAvatars")",
      "{}",
      R"({"op":""})",
      R"({"op":7})",
      R"({"op":"X","args":{"0":1}})",
      R"({"op":"X","args":"a"})",
      "null",
  };
  for (const char* body : bodies) {
    const auto call = parseCallMessage(body);
    ASSERT_FALSE(call.has_value()) << body;
    EXPECT_TRUE(call.error().message.starts_with("无效的调用")) << call.error().message;
  }
}

TEST(EmitScript, PassesTheNameAndArgumentsAsLiterals) {
  EXPECT_EQ(emitScript("browser:download-progress", nlohmann::json::array({-1})),
            R"(window.__pluvaraEmit && window.__pluvaraEmit("browser:download-progress", [-1]);)");
}

TEST(EmitScript, TextCannotBreakOutOfTheLiteral) {
  const std::string hostile = "\"); alert(1); (\"</script>\u2028\u2029\\";
  const auto script = emitScript(hostile, nlohmann::json::array({hostile}));
  EXPECT_EQ(script.find("</script>"), std::string::npos);
  EXPECT_EQ(script.find("\u2028"), std::string::npos);
  EXPECT_EQ(script.find("\u2029"), std::string::npos);
  // What the page receives is still the original text.
  const auto open = script.find("__pluvaraEmit(") + 14;
  const auto inner = "[" + script.substr(open, script.rfind(");") - open) + "]";
  const auto parsed = nlohmann::json::parse(inner);
  EXPECT_EQ(parsed[0], hostile);
  EXPECT_EQ(parsed[1][0], hostile);
}

TEST(CaselessPattern, EveryAsciiLetterMatchesBothCases) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"*.zip", "*.[zZ][iI][pP]"},    {"*.ZIP", "*.[zZ][iI][pP]"}, {"*.7z", "*.7[zZ]"}, {"*", "*"},
      {"*.[zZ]ip", "*.[zZ][iI][pP]"}, {"*.压缩", "*.压缩"},
  };
  for (const auto& c : cases) EXPECT_EQ(caselessPattern(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace pluvara::shell
