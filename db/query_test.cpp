/*
 * Checks the SQL text and the bound values that the query builders render, with no database
 * connection involved. Most tests assemble a Select, Insert, Update or Delete, pass it through the
 * `build` helper and compare the statement's `sql` and `values` with literals. Tests that expect a
 * refusal call the builder's own `build` instead, because the helper reports a refusal as a
 * failure. The `Shape` rows feed one parameterised test that renders each row for SQLite,
 * PostgreSQL and MySQL, deriving the server text from the SQLite text where a row gives none.
 */
#include "db/query.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace db {
namespace {

const Iden kUser("user");
const Iden kId("id");
const Iden kAccount("account");
const Iden kState("state");
const Iden kCreateAt("create_at");

// Unwraps the result so that tests can compare the statement directly. A refusal is recorded with
// EXPECT, since ASSERT cannot be used in a function that returns a value. The empty statement
// returned then lets the caller's comparisons run without dereferencing a failed result.
Statement build(const auto& builder, Backend backend) {
  auto statement = builder.build(backend);
  // The streamed message is evaluated only when the check fails, so `error()` is not called on a
  // successful result.
  EXPECT_TRUE(statement.ok()) << statement.error().one_line();
  return statement.ok() ? *statement : Statement{};
}

TEST(Select, QuotesNamesAndBindsEveryValue) {
  Select q(kUser);
  // The apostrophe in the value must reach `values` unchanged and must not appear in the SQL text.
  q.columns({kId, kAccount})
      .where(eq(kAccount, "a'b"))
      .where(is_in(kState, std::vector<int>{0, 1}))
      .order_by(kCreateAt, Order::Desc)
      .limit(1);
  // SQLite gets bare `?` marks, the servers `:p1`, `:p2` and so on. The limit is written into the
  // text as a number, so it takes no placeholder and is absent from `values`.
  const Statement sqlite = build(q, Backend::Sqlite);
  EXPECT_EQ(sqlite.sql,
            R"(SELECT "id", "account" FROM "user" WHERE "account" = ? AND "state" IN (?, ?) )"
            R"(ORDER BY "create_at" DESC LIMIT 1)");
  // One `is_in` over two elements adds two values, in list order, after the value of the condition
  // before it.
  EXPECT_EQ(sqlite.values, (std::vector<Value>{"a'b", 0, 1}));
  EXPECT_EQ(build(q, Backend::Postgres).sql,
            R"(SELECT "id", "account" FROM "user" WHERE "account" = :p1 AND "state" IN (:p2, :p3) )"
            R"(ORDER BY "create_at" DESC LIMIT 1)");
  EXPECT_EQ(build(q, Backend::MySql).sql,
            "SELECT `id`, `account` FROM `user` WHERE `account` = :p1 AND `state` IN (:p2, :p3) "
            "ORDER BY `create_at` DESC LIMIT 1");
}

TEST(Select, WithoutColumnsSelectsAllAndNestedConditionsAreGrouped) {
  Select q(kUser);
  // Conditions from separate `where` calls are joined with AND and no parentheses, while `all`
  // brackets its own list, even when it is the sole condition. Plain `like` passes the pattern as
  // given and adds no ESCAPE clause.
  q.where(all({eq(kId, "x"), like(kAccount, "%k_")}));
  EXPECT_EQ(build(q, Backend::Sqlite).sql,
            R"(SELECT * FROM "user" WHERE ("id" = ? AND "account" LIKE ?))");
}

TEST(Select, EmptyInMatchesNothingAndEmptyAllMatchesEverything) {
  Select q(kUser);
  // PostgreSQL and MySQL reject `IN ()`, so an empty list becomes the constant false `1 = 0`. An
  // empty `all` becomes the constant true `1 = 1`. Neither binds a value.
  q.where(is_in(kId, std::vector<std::string>{})).where(all({}));
  const Statement s = build(q, Backend::Postgres);
  EXPECT_EQ(s.sql, R"(SELECT * FROM "user" WHERE 1 = 0 AND 1 = 1)");
  EXPECT_TRUE(s.values.empty());
}

TEST(Select, OffsetWithoutLimitFitsEachBackEnd) {
  Select q(kUser);
  // SQLite and MySQL accept OFFSET only after a LIMIT, so a limit that cuts nothing off has to be
  // supplied: -1 means no limit to SQLite, and MySQL gets 2^64 - 1. PostgreSQL takes OFFSET alone.
  q.offset(100);
  EXPECT_EQ(build(q, Backend::Sqlite).sql, R"(SELECT * FROM "user" LIMIT -1 OFFSET 100)");
  EXPECT_EQ(build(q, Backend::Postgres).sql, R"(SELECT * FROM "user" OFFSET 100)");
  EXPECT_EQ(build(q, Backend::MySql).sql,
            "SELECT * FROM `user` LIMIT 18446744073709551615 OFFSET 100");
  // Rendering leaves the builder usable, so it can be extended and rendered again. The explicit
  // limit now takes the place of the -1.
  q.limit(101);
  EXPECT_EQ(build(q, Backend::Sqlite).sql, R"(SELECT * FROM "user" LIMIT 101 OFFSET 100)");
}

TEST(Iden, QuoteCharactersInsideNamesAreDoubled) {
  // Only the back end's own quote character is doubled. SQLite doubles the `"` and leaves the
  // backtick alone. MySQL does the reverse, so its text ends in three backticks: two for the one
  // in the name and one that closes it.
  Select q{Iden(R"(we"ird`)")};
  EXPECT_EQ(build(q, Backend::Sqlite).sql, R"(SELECT * FROM "we""ird`")");
  EXPECT_EQ(build(q, Backend::MySql).sql, "SELECT * FROM `we\"ird```");
}

TEST(Insert, WritesEveryRowWithBoundValues) {
  Insert q(kUser);
  // A null still takes a placeholder, here `:p4`, and is bound as an empty `Value`. Numbering runs
  // on from row to row.
  q.columns({kId, kState}).values({"a", 0}).values({"b", std::nullopt});
  const Statement s = build(q, Backend::Postgres);
  EXPECT_EQ(s.sql, R"(INSERT INTO "user" ("id", "state") VALUES (:p1, :p2), (:p3, :p4))");
  EXPECT_EQ(s.values, (std::vector<Value>{"a", 0, "b", Value()}));
}

TEST(Insert, RefusesRowsThatDoNotFitTheColumns) {
  Insert q(kUser);
  // The short row is accepted here, and the mismatch surfaces when the statement is built. The
  // message counts rows from 1.
  q.columns({kId, kState}).values({"a"});
  auto s = q.build(Backend::Sqlite);
  // ASSERT ends the test here if the build succeeded, because the next line reads the error.
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().one_line(),
            "Custom Error: insert into user: row 1 has 1 values for 2 columns");
  // An insert with neither columns nor rows is refused as well.
  EXPECT_FALSE(Insert(kUser).build(Backend::Sqlite).ok());
}

TEST(Update, SetsColumnsWhereConditionsHold) {
  Update q(kUser);
  // Assignments are numbered before conditions, so the two SET values take `:p1` and `:p2` and the
  // WHERE value takes `:p3`.
  q.set(kState, 1).set(kAccount, "x").where(eq(kId, "u1"));
  const Statement s = build(q, Backend::MySql);
  EXPECT_EQ(s.sql, "UPDATE `user` SET `state` = :p1, `account` = :p2 WHERE `id` = :p3");
  EXPECT_EQ(s.values, (std::vector<Value>{1, "x", "u1"}));
  // An update that sets nothing is refused.
  EXPECT_FALSE(Update(kUser).build(Backend::MySql).ok());
}

TEST(Delete, DeletesWhereConditionsHold) {
  Delete q(kUser);
  q.where(eq(kId, "u1"));
  EXPECT_EQ(build(q, Backend::Sqlite).sql, R"(DELETE FROM "user" WHERE "id" = ?)");
}

// The builder's shapes, each rendered for every back end. The servers' text is the SQLite
// text with their own quotes and numbered placeholders, unless a case gives it.
struct Shape {
  // Becomes the last part of the test's name, so it must be unique among the rows and hold only
  // letters, digits and underscores.
  const char* name;
  // Hides the builder's type, so that selects, updates and deletes fit in one table.
  std::function<base::Result<Statement>(Backend)> build;
  const char* sqlite;
  // Expected for every back end alike, since only the text differs between them.
  std::vector<Value> values;
  // Null means that the text is derived from `sqlite` with `server_text`.
  const char* postgres = nullptr;
  const char* mysql = nullptr;
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter. Without it,
// failures would show the raw bytes of the struct.
void PrintTo(const Shape& shape, std::ostream* os) { *os << shape.name; }

// Rewrites character by character without parsing the SQL: `"id" = ? AND "state" = ?` becomes
// `"id" = :p1 AND "state" = :p2` for PostgreSQL, and the same with backticks for MySQL. A `?` or
// `"` inside a string literal would be rewritten too, so a shape with one needs its server text
// spelled out.
std::string server_text(std::string_view sqlite, Backend backend) {
  std::string out;
  int placeholder = 0;
  for (char c : sqlite) {
    if (c == '?') {
      out += ":p" + std::to_string(++placeholder);
    } else if (c == '"' && backend == Backend::MySql) {
      out += '`';
    } else {
      out += c;
    }
  }
  return out;
}

// Takes the builder by value and moves it into the closure, because the temporaries in the table
// are gone by the time the tests run. `std::function` needs a copyable closure, so `Q` must be
// copyable, and its `build` must be const.
template <class Q>
std::function<base::Result<Statement>(Backend)> of(Q q) {
  return [q = std::move(q)](Backend b) { return q.build(b); };
}

const Iden kDoc("doc");
const Iden kZone("zone");
const Iden kTag("note_tag");
const Iden kD("d");
const Iden kZoneId("zone_id");
const Iden kNoteId("note_id");
const Iden kName("name");
const Iden kTitle("title");
const Iden kLatest("latest");
const Iden kForkFrom("fork_from");
const Iden kSize("size");
const Iden kN("n");

class BuilderShape : public testing::TestWithParam<Shape> {};

TEST_P(BuilderShape, RendersForEveryBackEndWithValuesBoundInOrder) {
  const Shape& shape = GetParam();
  for (Backend backend : {Backend::Sqlite, Backend::Postgres, Backend::MySql}) {
    // Adds the back end's name to failures, which would otherwise not tell the loop's passes
    // apart.
    SCOPED_TRACE(backend_name(backend));
    auto statement = shape.build(backend);
    // A refusal ends the test for this shape, so the remaining back ends are not tried.
    ASSERT_TRUE(statement.ok()) << statement.error().one_line();
    // Stays null for SQLite, whose text is compared directly.
    const char* given = backend == Backend::Postgres ? shape.postgres
                        : backend == Backend::MySql  ? shape.mysql
                                                     : nullptr;
    EXPECT_EQ(statement->sql, given != nullptr             ? std::string(given)
                              : backend == Backend::Sqlite ? std::string(shape.sqlite)
                                                           : server_text(shape.sqlite, backend));
    EXPECT_EQ(statement->values, shape.values);
  }
}

// Comparing with a null value renders IS NULL or IS NOT NULL and binds nothing. Empty lists turn
// into constants: `any` gives `1 = 0`, `not_in` gives `1 = 1`. `contains` escapes its text and
// then adds the outer wildcards, so `50%_off!` is bound as `%50!%!_off!!%`. An increment of -2
// keeps the plus sign and binds the negative number. The sum is cast on the servers because
// PostgreSQL widens a bigint sum to numeric and MySQL returns a decimal.
INSTANTIATE_TEST_SUITE_P(
    Shapes, BuilderShape,
    testing::Values(
        Shape{"Comparisons",
              of(Select(kUser)
                     .column(kId)
                     .where(eq(kId, "a"))
                     .where(ne(kState, 1))
                     .where(lt(kCreateAt, 5))
                     .where(le(kCreateAt, 6))
                     .where(gt(kCreateAt, 7))
                     .where(ge(kCreateAt, 8))),
              R"(SELECT "id" FROM "user" WHERE "id" = ? AND "state" <> ? AND "create_at" < ? )"
              R"(AND "create_at" <= ? AND "create_at" > ? AND "create_at" >= ?)",
              {"a", 1, 5, 6, 7, 8}},
        Shape{"NullValuesAndNullTests",
              of(Select(kUser)
                     .where(eq(kAccount, std::nullopt))
                     .where(ne(kState, Value()))
                     .where(is_null(kCreateAt))
                     .where(is_not_null(kId))),
              R"(SELECT * FROM "user" WHERE "account" IS NULL AND "state" IS NOT NULL AND )"
              R"("create_at" IS NULL AND "id" IS NOT NULL)",
              {}},
        Shape{"OrAndNotNestInParentheses",
              of(Select(kUser)
                     .where(any({eq(kId, "a"), all({eq(kState, 1), negate(eq(kAccount, "b"))})}))
                     .where(negate(any({})))
                     .where(any({}))),
              R"(SELECT * FROM "user" WHERE ("id" = ? OR ("state" = ? AND NOT ("account" = ?))) )"
              R"(AND NOT (1 = 0) AND 1 = 0)",
              {"a", 1, "b"}},
        Shape{"InAndNotIn",
              of(Select(kUser)
                     .where(not_in(kState, std::vector<int>{1, 2}))
                     .where(not_in(kId, std::vector<std::string>{}))
                     .where(is_in(kId, std::vector<std::string>{"x"}))),
              R"(SELECT * FROM "user" WHERE "state" NOT IN (?, ?) AND 1 = 1 AND "id" IN (?))",
              {1, 2, "x"}},
        Shape{"LikeWithAndWithoutEscape",
              of(Select(kDoc)
                     .where(like(kTitle, "a%"))
                     .where(contains(kTitle, "50%_off!"))
                     .where(like_escaped(kName, escape_like("x_") + "%"))),
              R"(SELECT * FROM "doc" WHERE "title" LIKE ? AND "title" LIKE ? ESCAPE '!' AND )"
              R"("name" LIKE ? ESCAPE '!')",
              {"a%", "%50!%!_off!!%", "x!_%"}},
        Shape{"SeveralSortKeysWithPaging",
              of(Select(kDoc)
                     .columns({kId, kTitle})
                     .order_by(kLatest, Order::Desc)
                     .order_by(kCreateAt)
                     .limit(101)
                     .offset(200)),
              R"(SELECT "id", "title" FROM "doc" ORDER BY "latest" DESC, "create_at" ASC )"
              R"(LIMIT 101 OFFSET 200)",
              {}},
        Shape{"AggregatesWithAliasesGroupedAndSortedByAlias",
              of(Select(kDoc)
                     .column(kZoneId)
                     .column(count_all(), kN)
                     .column(count(kTitle), Iden("titled"))
                     .column(max(kCreateAt), Iden("last"))
                     .column(min(kCreateAt), Iden("first"))
                     .where(eq(kLatest, 1))
                     .group_by(kZoneId)
                     .order_by(kN, Order::Desc)
                     .order_by(kZoneId)),
              R"(SELECT "zone_id", count(*) AS "n", count("title") AS "titled", )"
              R"(max("create_at") AS "last", min("create_at") AS "first" FROM "doc" )"
              R"(WHERE "latest" = ? GROUP BY "zone_id" ORDER BY "n" DESC, "zone_id" ASC)",
              {1}},
        Shape{"SumReadsAsAnIntegerEverywhere",
              of(Select(Iden("file")).column(sum(kSize), Iden("bytes")).group_by(kZoneId)),
              R"(SELECT sum("size") AS "bytes" FROM "file" GROUP BY "zone_id")",
              {},
              R"(SELECT CAST(sum("size") AS BIGINT) AS "bytes" FROM "file" GROUP BY "zone_id")",
              "SELECT CAST(sum(`size`) AS SIGNED) AS `bytes` FROM `file` GROUP BY `zone_id`"},
        Shape{"JoinsOnQualifiedColumnsWithAnAlias",
              of(Select(TableRef(kDoc, kD))
                     .columns({ColumnRef(kD, kId), ColumnRef(kZone, kName)})
                     .join(kZone, ColumnRef(kD, kZoneId), ColumnRef(kZone, kId))
                     .left_join(kTag, ColumnRef(kTag, kNoteId), ColumnRef(kD, kId))
                     .where(is_null(ColumnRef(kTag, kId)))
                     .where(eq(ColumnRef(kZone, kId), "z1"))),
              R"(SELECT "d"."id", "zone"."name" FROM "doc" AS "d" INNER JOIN "zone" ON )"
              R"("d"."zone_id" = "zone"."id" LEFT JOIN "note_tag" ON "note_tag"."note_id" = )"
              R"("d"."id" WHERE "note_tag"."id" IS NULL AND "zone"."id" = ?)",
              {"z1"}},
        Shape{"ColumnsComparedWithColumns",
              of(Delete(Iden("dir_path"))
                     .where(ne(Iden("ancestor"), Iden("descendant")))
                     .where(eq(Iden("descendant"), "m"))),
              R"(DELETE FROM "dir_path" WHERE "ancestor" <> "descendant" AND "descendant" = ?)",
              {"m"}},
        Shape{"UpdateSetsAndIncrementsWhereConditionsHold",
              of(Update(kDoc)
                     .set(kLatest, 0)
                     .increment(kForkFrom, -2)
                     .where(is_in(kId, std::vector<std::string>{"a@1", "b@2"}))
                     .where(eq(kZoneId, "z"))),
              R"(UPDATE "doc" SET "latest" = ?, "fork_from" = "fork_from" + ? WHERE )"
              R"("id" IN (?, ?) AND "zone_id" = ?)",
              {0, -2, "a@1", "b@2", "z"}},
        Shape{
            "DeleteWithAlternatives",
            of(Delete(kTag)
                   .where(eq(kZoneId, "z"))
                   .where(any({eq(kNoteId, "n"), lt(kCreateAt, 3)}))),
            R"(DELETE FROM "note_tag" WHERE "zone_id" = ? AND ("note_id" = ? OR "create_at" < ?))",
            {"z", "n", 3}}),
    [](const testing::TestParamInfo<Shape>& shape) { return std::string(shape.param.name); });

// The position in the message counts from 1, so `count_all()` after `kId` is column 2.
TEST(Select, AnAggregateWithoutAnAliasIsRefused) {
  // The servers name such a column each their own way, so no row could read it.
  auto s = Select(kDoc).column(kId).column(count_all()).build(Backend::Postgres);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().one_line(),
            "Custom Error: selection from doc: result column 2 is an aggregate without an alias");
}

TEST(EscapeLike, EscapesTheWildcardsAndTheEscapeCharacterOnly) {
  // The escape character must itself be doubled, or a `!` in the text would escape whatever
  // follows it: `%_!` becomes `!%!_!!`. Quotes, backslashes and multi-byte characters pass through
  // unchanged.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", ""},    {"plain", "plain"}, {"50%", "50!%"},     {"a_b", "a!_b"},
      {"!", "!!"}, {"%_!", "!%!_!!"},  {"汉字%", "汉字!%"}, {"\\'\"", "\\'\""},
  };
  for (const auto& [text, escaped] : cases) EXPECT_EQ(escape_like(text), escaped) << text;
}

}  // namespace
}  // namespace db
