#include "db/query.hpp"

#include <gtest/gtest.h>

namespace db {
namespace {

const Iden kUser("user");
const Iden kId("id");
const Iden kAccount("account");
const Iden kState("state");
const Iden kCreateAt("create_at");

Statement build(const auto& builder, Backend backend) {
  auto statement = builder.build(backend);
  EXPECT_TRUE(statement.ok()) << statement.error().one_line();
  return statement.ok() ? *statement : Statement{};
}

TEST(Select, QuotesNamesAndBindsEveryValue) {
  Select q(kUser);
  q.columns({kId, kAccount})
      .where(eq(kAccount, "a'b"))
      .where(is_in(kState, std::vector<int>{0, 1}))
      .order_by(kCreateAt, Order::Desc)
      .limit(1);
  const Statement sqlite = build(q, Backend::Sqlite);
  EXPECT_EQ(sqlite.sql,
            R"(SELECT "id", "account" FROM "user" WHERE "account" = ? AND "state" IN (?, ?) )"
            R"(ORDER BY "create_at" DESC LIMIT 1)");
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
  q.where(all({eq(kId, "x"), like(kAccount, "%k_")}));
  EXPECT_EQ(build(q, Backend::Sqlite).sql,
            R"(SELECT * FROM "user" WHERE ("id" = ? AND "account" LIKE ?))");
}

TEST(Select, EmptyInMatchesNothingAndEmptyAllMatchesEverything) {
  Select q(kUser);
  q.where(is_in(kId, std::vector<std::string>{})).where(all({}));
  const Statement s = build(q, Backend::Postgres);
  EXPECT_EQ(s.sql, R"(SELECT * FROM "user" WHERE 1 = 0 AND 1 = 1)");
  EXPECT_TRUE(s.values.empty());
}

TEST(Select, OffsetWithoutLimitFitsEachBackEnd) {
  Select q(kUser);
  q.offset(100);
  EXPECT_EQ(build(q, Backend::Sqlite).sql, R"(SELECT * FROM "user" LIMIT -1 OFFSET 100)");
  EXPECT_EQ(build(q, Backend::Postgres).sql, R"(SELECT * FROM "user" OFFSET 100)");
  EXPECT_EQ(build(q, Backend::MySql).sql,
            "SELECT * FROM `user` LIMIT 18446744073709551615 OFFSET 100");
  q.limit(101);
  EXPECT_EQ(build(q, Backend::Sqlite).sql, R"(SELECT * FROM "user" LIMIT 101 OFFSET 100)");
}

TEST(Iden, QuoteCharactersInsideNamesAreDoubled) {
  Select q{Iden(R"(we"ird`)")};
  EXPECT_EQ(build(q, Backend::Sqlite).sql, R"(SELECT * FROM "we""ird`")");
  EXPECT_EQ(build(q, Backend::MySql).sql, "SELECT * FROM `we\"ird```");
}

TEST(Insert, WritesEveryRowWithBoundValues) {
  Insert q(kUser);
  q.columns({kId, kState}).values({"a", 0}).values({"b", std::nullopt});
  const Statement s = build(q, Backend::Postgres);
  EXPECT_EQ(s.sql, R"(INSERT INTO "user" ("id", "state") VALUES (:p1, :p2), (:p3, :p4))");
  EXPECT_EQ(s.values, (std::vector<Value>{"a", 0, "b", Value()}));
}

TEST(Insert, RefusesRowsThatDoNotFitTheColumns) {
  Insert q(kUser);
  q.columns({kId, kState}).values({"a"});
  auto s = q.build(Backend::Sqlite);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().one_line(),
            "Custom Error: insert into user: row 1 has 1 values for 2 columns");
  EXPECT_FALSE(Insert(kUser).build(Backend::Sqlite).ok());
}

TEST(Update, SetsColumnsWhereConditionsHold) {
  Update q(kUser);
  q.set(kState, 1).set(kAccount, "x").where(eq(kId, "u1"));
  const Statement s = build(q, Backend::MySql);
  EXPECT_EQ(s.sql, "UPDATE `user` SET `state` = :p1, `account` = :p2 WHERE `id` = :p3");
  EXPECT_EQ(s.values, (std::vector<Value>{1, "x", "u1"}));
  EXPECT_FALSE(Update(kUser).build(Backend::MySql).ok());
}

TEST(Delete, DeletesWhereConditionsHold) {
  Delete q(kUser);
  q.where(eq(kId, "u1"));
  EXPECT_EQ(build(q, Backend::Sqlite).sql, R"(DELETE FROM "user" WHERE "id" = ?)");
}

}  // namespace
}  // namespace db
