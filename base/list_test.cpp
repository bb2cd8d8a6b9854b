/*
 * Checks cursor parsing with its exact error texts, and the JSON form of a page.
 */
#include "base/list.hpp"

#include <gtest/gtest.h>

using base::list::PageCursor;
using base::list::PageList;

// The word before the first colon is not compared with anything, and pieces after the second are
// ignored: "anything:7:9" gives 7. A text without a colon is offset 0, but an empty second piece
// is an error.
TEST(PageCursorTest, Table) {
  struct Case {
    const char* text;
    uint64_t offset;
    const char* error;
  } cases[] = {
      {"offset:200", 200, nullptr},
      {"anything:7:9", 7, nullptr},
      {"", 0, nullptr},
      {"abc", 0, nullptr},
      {"offset:+5", 5, nullptr},
      {"offset:18446744073709551615", 18446744073709551615ull, nullptr},
      {"offset:", 0, "cannot parse integer from empty string"},
      {"offset:-1", 0, "invalid digit found in string"},
      {"offset: 1", 0, "invalid digit found in string"},
      {"offset:18446744073709551616", 0, "number too large to fit in target type"},
  };
  for (const auto& c : cases) {
    auto r = PageCursor::create(c.text);
    if (c.error) {
      ASSERT_FALSE(r.ok()) << c.text;
      EXPECT_EQ(r.error().one_line(), c.error) << c.text;
    } else {
      // The streamed message is evaluated only when the assertion fails, so error() is not called
      // on a success.
      ASSERT_TRUE(r.ok()) << c.text << ": " << r.error().one_line();
      EXPECT_EQ(r->offset(), c.offset) << c.text;
    }
  }
}

TEST(PageListTest, LastPageHasEmptyCursorNotNull) {
  PageList<int> page{{1, 2}, ""};
  nlohmann::json j = page;
  EXPECT_EQ(j.dump(), R"({"cursor":"","items":[1,2]})");
  EXPECT_EQ(PageCursor(101).text(), "offset:101");
}
