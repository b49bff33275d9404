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

TEST(LockScript, IsTheElevenLines) {
  EXPECT_EQ(lockScript("🦊 \"A\""),
            "(function(){\n"
            "  var t = \"🦊 \\\"A\\\"\";\n"
            "  try {\n"
            "    document.title = t;\n"
            "    Object.defineProperty(document, 'title', {\n"
            "      get: function(){ return t; },\n"
            "      set: function(){},\n"
            "      configurable: false\n"
            "    });\n"
            "  } catch (e) {}\n"
            "})();");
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
