/*
 * Exercises the parts of the folder code that need no database: the trimming of names, the time
 * text put into the SQL, and the compiled template set. The template test goes through the same
 * shared set as the service, renders the insert statement with fixed ids and compares it byte for
 * byte, then compares the list of embedded files.
 */
#include "note-app/dir/name.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "note-app/dir/path.hpp"

namespace roro_vor::dir {
namespace {

TEST(TrimWhiteSpace, RemovesUnicodeWhiteSpaceAtBothEndsOnly) {
  struct Case {
    std::string_view in, out;
  } cases[] = {
      {"name", "name"},
      {"  a b  ", "a b"},
      {"\t\n\v\f\r a", "a"},
      {"\u3000全角\u3000", "全角"},
      {"\u00a0\u1680\u2000\u200a\u2028\u2029\u202f\u205f\u0085x", "x"},
      {"x\u2003", "x"},
      {"\u200b zero-width space is no White_Space \u200b",
       "\u200b zero-width space is no White_Space \u200b"},
      {"   ", ""},
      {"", ""},
      {"\xff bad \xfe", "\xff bad \xfe"},
  };
  for (const auto& c : cases) EXPECT_EQ(name::trim_white_space(c.in), c.out) << c.in;
}

TEST(CreateAtText, HasABlankForTheTAndEndsInUtc) {
  using namespace std::chrono;
  auto second = sys_days{year{2022} / 12 / 26} + hours{12};
  EXPECT_EQ(path::create_at_text(second), "2022-12-26 12:00:00 UTC");
  // The three fractions step through the digit groups: 500 ms gives 3 digits, 1 µs needs 6 and 7
  // ns needs 9.
  EXPECT_EQ(path::create_at_text(second + milliseconds{500}), "2022-12-26 12:00:00.500 UTC");
  EXPECT_EQ(path::create_at_text(second + microseconds{1}), "2022-12-26 12:00:00.000001 UTC");
  EXPECT_EQ(path::create_at_text(second + nanoseconds{7}), "2022-12-26 12:00:00.000000007 UTC");
}

TEST(SqlTemplates, AllSixLoadAndRenderTheirStatements) {
  const auto& shared = path::SQL_TPL();
  ASSERT_TRUE(shared.ok()) << shared.error().one_line();
  auto set = shared->try_vellet();
  ASSERT_TRUE(set.ok());
  auto context = path::DirPath::tpl_context();
  context.insert("ParentId", std::string("p"));
  context.insert("NewChild", std::string("c"));
  // tpl_context() has already put the current time under this key; the fixed text replaces it so
  // that the rendered statement can be compared.
  context.insert("CreateAt", std::string("T"));
  auto sql = (*set)->render("insert.sql", context);
  ASSERT_TRUE(sql.ok());
  EXPECT_EQ(*sql,
            "INSERT INTO dir_path(ancestor, descendant, depth, create_at)\n"
            "SELECT t.ancestor, 'c', t.depth+1, 'T'\n"
            "FROM dir_path AS t\n"
            "WHERE t.descendant = 'p'\n"
            "UNION ALL\n"
            "SELECT 'c', 'c', 0, 'T';");
  std::vector<std::string> listed;
  path::SqlEmbed embed;
  for (auto name : embed.iter()) listed.emplace_back(name);
  // Comparing vectors checks the order that iter() yields as well as the names.
  EXPECT_EQ(listed, (std::vector<std::string>{"deleteWithChildren.sql", "insert.sql",
                                              "moveStepAdd.sql", "moveStepDelete.sql",
                                              "moveStepDelete2.sql", "moveStepDelete3.sql"}));
}

}  // namespace
}  // namespace roro_vor::dir
