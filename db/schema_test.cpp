/*
 * Compares the generated CREATE and DROP statements with their full expected text, so a change in
 * spacing, type or constraint order fails a test. The table `sample` builds serves the SQLite and
 * PostgreSQL cases, which shows how the same definition differs between them. The MySQL,
 * auto-increment and index cases define small tables of their own, and nothing is executed against
 * a database.
 */
#include "db/schema.hpp"

#include <gtest/gtest.h>

namespace db {
namespace {

// The names are string views, so they must outlive the returned table; string literals do.
// `deleted` adds its default before NOT NULL while `title` does the opposite, which shows that the
// order of the calls is kept.
TableDef sample() {
  return {"user",
          {ColumnDef::string("id", 19).not_null().primary_key(),
           ColumnDef::string("account", 64).not_null().unique(),
           ColumnDef::of("deleted", ColumnType::SmallInteger).default_zero().not_null(),
           ColumnDef::string("title").not_null().default_empty(),
           ColumnDef::string("hash", 32).not_null().server_width(64),
           ColumnDef::string("note", 19).not_null().server_width(0),
           ColumnDef::of("at", ColumnType::Timestamp).not_null(),
           ColumnDef::of("data", ColumnType::Json).not_null(),
           ColumnDef::of("flag", ColumnType::TinyUnsigned).not_null()}};
}

TEST(CreateTable, SqliteKeepsDeclaredTypesAndConstraintOrder) {
  // The widths meant for servers leave no trace here: `hash` stays text(32) and `note` stays
  // text(19).
  EXPECT_EQ(create_table_sql(sample(), Backend::Sqlite),
            R"(CREATE TABLE IF NOT EXISTS "user" ( "id" text(19) NOT NULL PRIMARY KEY, )"
            R"("account" text(64) NOT NULL UNIQUE, "deleted" integer DEFAULT 0 NOT NULL, )"
            R"("title" text NOT NULL DEFAULT '', "hash" text(32) NOT NULL, )"
            R"("note" text(19) NOT NULL, "at" text NOT NULL, "data" text NOT NULL, )"
            R"("flag" integer NOT NULL))");
}

TEST(CreateTable, PostgresUsesVarcharAndWidenedColumns) {
  // `hash` is declared with 32 but widened to 64, and `note` has a server width of 0, which lifts
  // its limit of 19 and gives plain text. The unsigned 8-bit `flag` shares smallint with the
  // signed `deleted`.
  EXPECT_EQ(create_table_sql(sample(), Backend::Postgres),
            R"(CREATE TABLE IF NOT EXISTS "user" ( "id" varchar(19) NOT NULL PRIMARY KEY, )"
            R"("account" varchar(64) NOT NULL UNIQUE, "deleted" smallint DEFAULT 0 NOT NULL, )"
            R"("title" text NOT NULL DEFAULT '', "hash" varchar(64) NOT NULL, )"
            R"("note" text NOT NULL, "at" varchar(40) NOT NULL, "data" text NOT NULL, )"
            R"("flag" smallint NOT NULL))");
}

TEST(CreateTable, MySqlBoundsKeysAndComparesBytes) {
  // Neither string declares a length. `id_key` is a primary key and gets the bounded varchar(768),
  // while `title` is no key and becomes longtext.
  TableDef t{"doc",
             {ColumnDef::string("id_key").not_null().primary_key(),
              ColumnDef::of("latest", ColumnType::TinyUnsigned).not_null().default_zero(),
              ColumnDef::of("width", ColumnType::Unsigned).not_null().default_zero(),
              ColumnDef::string("title").not_null().default_empty()}};
  EXPECT_EQ(create_table_sql(t, Backend::MySql),
            "CREATE TABLE IF NOT EXISTS `doc` ( `id_key` varchar(768) NOT NULL PRIMARY KEY, "
            "`latest` tinyint unsigned NOT NULL DEFAULT 0, `width` int unsigned NOT NULL "
            "DEFAULT 0, `title` longtext NOT NULL DEFAULT '') ENGINE=InnoDB DEFAULT "
            "CHARSET=utf8mb4 COLLATE=utf8mb4_nopad_bin");
}

TEST(CreateTable, AutoIncrementKeyComesLastOnEveryBackEnd) {
  // `auto_increment` is called before `primary_key` on purpose: the output must still put PRIMARY
  // KEY first.
  TableDef t{"dir_path",
             {ColumnDef::of("id", ColumnType::BigInteger).not_null().auto_increment().primary_key(),
              ColumnDef::of("depth", ColumnType::SmallUnsigned).not_null()}};
  EXPECT_EQ(create_table_sql(t, Backend::Sqlite),
            R"(CREATE TABLE IF NOT EXISTS "dir_path" ( "id" integer NOT NULL PRIMARY KEY )"
            R"(AUTOINCREMENT, "depth" integer NOT NULL))");
  // The bigserial type already generates the numbers, so no keyword follows PRIMARY KEY.
  EXPECT_EQ(create_table_sql(t, Backend::Postgres),
            R"(CREATE TABLE IF NOT EXISTS "dir_path" ( "id" bigserial NOT NULL PRIMARY KEY, )"
            R"("depth" integer NOT NULL))");
  EXPECT_EQ(create_table_sql(t, Backend::MySql),
            "CREATE TABLE IF NOT EXISTS `dir_path` ( `id` bigint NOT NULL PRIMARY KEY "
            "AUTO_INCREMENT, `depth` smallint unsigned NOT NULL) ENGINE=InnoDB DEFAULT "
            "CHARSET=utf8mb4 COLLATE=utf8mb4_nopad_bin");
}

TEST(CreateIndex, QuotesNamesAndKeysAPrefixOfUnboundedMySqlText) {
  // `id` has its limit lifted for servers, so on MySQL it is longtext and is keyed by its first
  // 255 characters. `zone_id` is varchar(19) and `latest` a tinyint, so both are keyed whole.
  const TableDef t{"doc",
                   {ColumnDef::string("id", 19).not_null().server_width(0),
                    ColumnDef::string("zone_id", 19).not_null(),
                    ColumnDef::of("latest", ColumnType::TinyUnsigned).not_null()}};
  const IndexDef index{"idx_doc_note", {"id", "zone_id", "latest"}};
  EXPECT_EQ(create_index_sql(t, index, Backend::Sqlite),
            R"(CREATE INDEX IF NOT EXISTS "idx_doc_note" ON "doc" ("id", "zone_id", "latest"))");
  // PostgreSQL can index unlimited text directly, so its statement is the same as SQLite's.
  EXPECT_EQ(create_index_sql(t, index, Backend::Postgres),
            R"(CREATE INDEX IF NOT EXISTS "idx_doc_note" ON "doc" ("id", "zone_id", "latest"))");
  EXPECT_EQ(create_index_sql(t, index, Backend::MySql),
            "CREATE INDEX IF NOT EXISTS `idx_doc_note` ON `doc` (`id`(255), `zone_id`, `latest`)");
}

TEST(DropTable, NamesTheTableQuoted) {
  // There is no IF EXISTS, so running this for a table that does not exist is an error.
  EXPECT_EQ(drop_table_sql("user", Backend::Sqlite), R"(DROP TABLE "user")");
  EXPECT_EQ(drop_table_sql("user", Backend::MySql), "DROP TABLE `user`");
}

}  // namespace
}  // namespace db
