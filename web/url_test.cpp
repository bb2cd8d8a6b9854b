/*
 * Checks the decoders against literal inputs, mostly malformed ones: broken escapes, ill-formed
 * UTF-8 and incomplete pairs.
 */
#include "web/url.hpp"

#include <gtest/gtest.h>

namespace web {
namespace {

TEST(PercentDecode, DecodesEscapesAndKeepsBrokenOnes) {
  // In "%%41" the first "%" is kept alone and the scan moves on by one character, so "%41" still
  // decodes to "A".
  struct {
    std::string in, out;
    bool plus;
  } cases[] = {
      {"a%20b", "a b", false}, {"a+b", "a+b", false},
      {"a+b", "a b", true},    {"%e4%B8%AD", "\xe4\xb8\xad", false},
      {"100%", "100%", false}, {"%zz", "%zz", false},
      {"%4", "%4", false},     {"%%41", "%A", false},
      {"", "", false},
  };
  for (const auto& c : cases) EXPECT_EQ(percent_decode(c.in, c.plus), c.out) << c.in;
}

TEST(Utf8Lossy, ReplacesEachIllFormedPart) {
  EXPECT_EQ(utf8_lossy("abc"), "abc");
  EXPECT_EQ(utf8_lossy("\xe4\xb8\xad"), "\xe4\xb8\xad");
  EXPECT_EQ(utf8_lossy("a\xffz"), "a\xEF\xBF\xBDz");
  EXPECT_EQ(utf8_lossy("\xe4\xb8"), "\xEF\xBF\xBD");              // truncated sequence: one
  EXPECT_EQ(utf8_lossy("\xe0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD");  // overlong lead: two
  // ED allows only 80 to 9F as its next byte, so A0 cannot continue it and each of the three bytes
  // is replaced separately.
  EXPECT_EQ(utf8_lossy("\xed\xa0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");  // surrogate
}

TEST(ParseForm, SplitsPairsInOrder) {
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(parse_form(""), Pairs{});
  EXPECT_EQ(parse_form("a=1&b=x+y&&c&=v&d=%41%zz"),
            (Pairs{{"a", "1"}, {"b", "x y"}, {"c", ""}, {"", "v"}, {"d", "A%zz"}}));
  EXPECT_EQ(parse_form("a=1=2"), (Pairs{{"a", "1=2"}}));
  // The escape first becomes the byte FF, which the UTF-8 step then replaces.
  EXPECT_EQ(parse_form("k=%ff"), (Pairs{{"k", "\xEF\xBF\xBD"}}));
}

}  // namespace
}  // namespace web
