// The checks that keep other pages and other users' programs away from pluvara-serve.

#include "internal/web/guard.hpp"

#include <gtest/gtest.h>

namespace pluvara::web {
namespace {

TEST(ServeGuard, HostAndOriginMustNameLoopbackWithOurPortExactly) {
  struct Case {
    const char* value;
    bool host, origin;  // allowed as a Host value / as an Origin value "http://" + value
  };
  const Case cases[] = {
      {"127.0.0.1:4321", true, true},      {"localhost:4321", true, true},
      {"127.0.0.1", false, false},         {"127.0.0.1:43210", false, false},
      {"127.0.0.1:432", false, false},     {"localhost:4321.evil.example", false, false},
      {"evil.example:4321", false, false}, {"127.0.0.2:4321", false, false},
      {"[::1]:4321", false, false},        {"LOCALHOST:4321", false, false},
      {"127.0.0.1:4321/", false, false},   {"", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(hostAllowed(c.value, 4321), c.host) << c.value;
    EXPECT_EQ(originAllowed("http://" + std::string(c.value), 4321), c.origin) << c.value;
  }
  EXPECT_TRUE(originAllowed(std::nullopt, 4321));
  EXPECT_FALSE(originAllowed("null", 4321));
  EXPECT_FALSE(originAllowed("https://127.0.0.1:4321", 4321));
  EXPECT_FALSE(originAllowed("", 4321));
}

TEST(ServeGuard, TokensAreRandomAndCompareExactly) {
  auto a = newToken(), b = newToken();
  EXPECT_EQ(a.size(), 64u);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos) << a;
  EXPECT_NE(a, b);

  EXPECT_TRUE(sameToken(a, a));
  EXPECT_FALSE(sameToken(b, a));
  EXPECT_FALSE(sameToken(a.substr(0, 63), a));
  EXPECT_FALSE(sameToken(a + "0", a));
  EXPECT_FALSE(sameToken("", a));
  EXPECT_FALSE(sameToken("", "")) << "an unset token admits nobody";
}

TEST(ServeGuard, QueryParametersAreFoundByExactName) {
  EXPECT_EQ(queryParam("token=abc", "token"), "abc");
  EXPECT_EQ(queryParam("x=1&token=abc&y=2", "token"), "abc");
  EXPECT_EQ(queryParam("xtoken=abc", "token"), std::nullopt);
  EXPECT_EQ(queryParam("token", "token"), "");
  EXPECT_EQ(queryParam("", "token"), std::nullopt);
  auto t = splitTarget("/events?token=abc");
  EXPECT_EQ(t.path, "/events");
  EXPECT_EQ(t.query, "token=abc");
  EXPECT_EQ(splitTarget("/").query, "");
}

}  // namespace
}  // namespace pluvara::web
