#include <gtest/gtest.h>

#include "internal/browser/manager.hpp"
#include "internal/browser/text.hpp"
#include "internal/browser/title_lock.hpp"

namespace pluvara::browser {
namespace {

TEST(QuoteJS, EscapesOnlyWhatMustBeEscaped) {
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"Work", "\"Work\""},
      {"🦊 \"Shop\" C:\\x", "\"🦊 \\\"Shop\\\" C:\\\\x\""},
      {"a\nb\rc\td", "\"a\\nb\\rc\\td\""},
      {std::string("nul\0bel\x07", 8), "\"nul\\u0000bel\\u0007\""},
      {"line\u2028sep\u00a0nb\u200dzwj", "\"line\\u2028sep\\u00a0nb\\u200dzwj\""},
      {"中文 ❤️ é", "\"中文 ❤️ é\""},
      {"</script>'", "\"</script>'\""},
      {"bad\xff", "\"bad\\ufffd\""},
  };
  for (const auto& c : cases) EXPECT_EQ(quoteJS(c.in), c.out) << c.in;
}

TEST(LockScript, CarriesTheTitleInOneLiteralOnly) {
  // The title reaches the script as one string literal and nowhere else, so no name can turn
  // into code; the rest of the script does not depend on it.
  const std::string plain = lockScript("A");
  for (std::string title : {"🦊 \"A\"", "x'); alert(1); ('", "</script>\\", ""}) {
    SCOPED_TRACE(title);
    std::string script = lockScript(title);
    const std::string literal = quoteJS(title);
    const std::string head = "(function(){\n  var t = " + literal + ";\n";
    ASSERT_TRUE(script.starts_with(head));
    EXPECT_EQ(script.substr(head.size()),
              plain.substr(std::string("(function(){\n  var t = \"A\";\n").size()));
  }
  EXPECT_TRUE(plain.ends_with("})();"));
}

TEST(TrimSpace, RemovesAsciiAndUnicodeSpaceAtBothEnds) {
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {{"  Work  ", "Work"},
               {"\t\n Work A \r", "Work A"},
               {"\u3000店铺\u3000", "店铺"},
               {"   ", ""},
               {"", ""},
               {"a\u00a0", "a"}};
  for (const auto& c : cases) EXPECT_EQ(trimSpace(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace pluvara::browser
