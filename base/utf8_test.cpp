#include "base/utf8.hpp"

#include <gtest/gtest.h>

TEST(Utf8Test, ValidityTable) {
  struct Case {
    const char* text;
    bool valid;
  } cases[] = {
      {"plain", true},          {"é中😀", true},         {"\xC3", false},
      {"\xC0\xAF", false},      {"\xED\xA0\x80", false}, {"\xF4\x90\x80\x80", false},
      {"\xE2\x82", false},      {"\xFF", false},
  };
  for (const auto& c : cases) EXPECT_EQ(base::valid_utf8(c.text), c.valid) << c.text;
}

TEST(Utf8Test, ValidPrefixLength) {
  struct Case {
    std::string_view text;
    size_t valid;
  } cases[] = {
      {"plain ascii text, long enough for words", 39},
      {"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", 9},
      {"abcdefgh\xff", 8},          // past the eight-byte ASCII skip
      {"abcdefghijklmno\xc3", 15},  // cut short at the very end
      {"a\xc0\xaf", 1},             // overlong
      {"a\xed\xa0\x80", 1},         // surrogate
      {"a\xe2\x82", 1},             // cut short
      {"a\xf4\x90\x80\x80", 1},     // past U+10FFFF
      {std::string_view("nul\0inside", 10), 10},
      // Runs of three-byte characters, and what may end such a run.
      {"\xe4\xb8\xad\xe6\x96\x87\xe5\xad\x97\xe3\x80\x82", 12},
      {"\xe4\xb8\xad\xe6\x96\x87\xe0\xa4\x85\x61", 10},  // E0 with its narrower range
      {"\xe4\xb8\xad\xe6\x96\x87\xe0\x80\x80\x61", 6},   // overlong after a run
      {"\xe4\xb8\xad\xe6\x96\x87\xed\xa0\x80\x61", 6},   // surrogate after a run
      {"\xe4\xb8\xad\xe6\x96\x87\xe5\xadxy", 6},         // continuation missing
      {"\xe4\xb8\xad\xe6\x96\x87\xe5\xad", 6},           // cut short at the end
      {"\xe4\xb8\xad\xe6\x96\x87\xe5\xad\x97\x61", 10},
      {"\xe4\xb8\xad\xe6\x96\x87\xc3\xa9\xe5\xad\x97", 11},
      {"\xe4\xb8\xad\xe6\x96\x87\xe5\xad\x97\xbf", 9},  // a stray continuation
  };
  for (const auto& c : cases) EXPECT_EQ(base::utf8_valid_up_to(c.text), c.valid) << c.text;
}

TEST(Utf8Test, SequencesTellTheirLengthOrTheirIllFormedPrefix) {
  struct Case {
    std::string_view text;
    size_t length;
    bool ok;
  } cases[] = {
      {"a", 1, true},          {"\xc3\xa9x", 2, true},     {"\xe2\x82\xac", 3, true},
      {"\xf0\x9f\x98\x80", 4, true},
      {"\x80", 1, false},      // a lone continuation byte
      {"\xc0\xaf", 1, false},  // a lead byte that never starts a sequence
      {"\xe2\x82", 2, false},  // cut short: both bytes are one replacement
      {"\xe2(", 1, false},     // broken after the lead byte
      {"\xf0\x9f\x98", 3, false},
      {"\xed\xa0\x80", 1, false},  // surrogate: the second byte is out of range
  };
  for (const auto& c : cases) {
    base::Utf8Sequence s = base::utf8_sequence(c.text);
    EXPECT_EQ(s.length, c.length) << c.text;
    EXPECT_EQ(s.ok, c.ok) << c.text;
  }
}

TEST(Utf8Test, EncodesEveryLength) {
  std::string out;
  for (char32_t cp : {U'A', U'é', U'中', U'😀'}) base::append_utf8(out, cp);
  EXPECT_EQ(out, "Aé中😀");
  EXPECT_TRUE(base::valid_utf8(out));
}

TEST(AsciiCaseTest, FoldsOnlyAsciiLetters) {
  // Bytes around the letter ranges and UTF-8 letters stay as they are.
  EXPECT_EQ(base::ascii_lower("@AZ[`az{ ÀÉ Straße 09"), "@az[`az{ ÀÉ straße 09");
  std::string text = "Content-TYPE";
  base::ascii_lower_in_place(text);
  EXPECT_EQ(text, "content-type");
  EXPECT_EQ(base::ascii_lower(""), "");
}

TEST(AsciiCaseTest, EqualityIgnoresAsciiCaseOnly) {
  struct Case {
    std::string_view a, b;
    bool equal;
  } cases[] = {
      {"Transfer-Encoding", "transfer-encoding", true},
      {"", "", true},
      {"chunked", "chunke", false},
      {"É", "é", false},  // not ASCII: no folding
      {"@", "`", false},  // neighbours of the letter ranges
      {"[", "{", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(base::iequals_ascii(c.a, c.b), c.equal) << c.a << " / " << c.b;
    EXPECT_EQ(base::iequals_ascii(c.b, c.a), c.equal) << c.b << " / " << c.a;
  }
}
