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

TEST(Utf8Test, EncodesEveryLength) {
  std::string out;
  for (char32_t cp : {U'A', U'é', U'中', U'😀'}) base::append_utf8(out, cp);
  EXPECT_EQ(out, "Aé中😀");
  EXPECT_TRUE(base::valid_utf8(out));
}
