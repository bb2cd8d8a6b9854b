/*
 * Holds three kinds of check on the schema, none of which opens a database. The first pins the
 * migration versions and their order, the second compares entity column lists with the tables the
 * migrations create, and the third compares the SQL rendered for SQLite with a fixed text. A new,
 * renamed or moved column therefore has to be changed in the entity, where one is compared, and in
 * the expected text as well, or a test fails.
 */
#include "migration/migrations.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "entity/entity/user.hpp"
#include "migration/migrator.hpp"
#include "note-entity/entity/block.hpp"
#include "note-entity/entity/dir_name.hpp"
#include "note-entity/entity/dir_path.hpp"
#include "note-entity/entity/doc.hpp"
#include "note-entity/entity/file.hpp"
#include "note-entity/entity/note_tag.hpp"
#include "note-entity/entity/publish.hpp"
#include "note-entity/entity/zone.hpp"

namespace migration {
namespace {

// Versions are the keys by which a database remembers what was applied. Renaming one makes
// databases that recorded the old name fail to start, and the order matters because pending
// migrations run in list order. A new migration has to be added to this list too.
TEST(MigrationList, TenVersionsInOrder) {
  std::vector<std::string> names;
  // `name()` returns a view, from which `emplace_back` can build a string explicitly; `push_back`
  // would not compile here.
  for (const auto& m : Migrator::migrations()) names.emplace_back(m->name());
  EXPECT_EQ(names, (std::vector<std::string>{
                       "m20221226_120257_create_user", "m20221226_143136_create_zone",
                       "m20221226_145821_create_note_tag", "m20221226_150811_create_dir_name",
                       "m20221226_150814_create_dir_path", "m20221226_152854_create_block",
                       "m20221226_152858_create_doc", "m20221226_160109_create_file",
                       "m20221226_160725_create_workspace", "m20221226_160729_create_publish"}));
}

// Each entity describes the table its migration creates: names, order, the key first,
// the one UNIQUE column, NOT NULL everywhere.
template <class Entity>
void expect_matches(const db::TableDef& table) {
  // The same checks run for nine tables, so the trace tells which one a failure belongs to.
  SCOPED_TRACE(std::string(Entity::kTable));
  EXPECT_EQ(table.name, Entity::kTable);
  // ASSERT leaves this function when the counts differ, so the index below stays inside both
  // lists; the caller goes on with the next entity.
  ASSERT_EQ(table.columns.size(), Entity::kColumns.size());
  for (size_t i = 0; i < table.columns.size(); ++i) {
    const db::ColumnDef& c = table.columns[i];
    // EXPECT keeps going after a mismatch, so one run reports each column that differs.
    EXPECT_EQ(c.name(), Entity::kColumns[i].name);
    EXPECT_TRUE(c.has(db::Constraint::NotNull)) << c.name();
    // Checks both directions: the column at index 0 has to be the key, and one marked as key at a
    // later index fails too.
    EXPECT_EQ(c.has(db::Constraint::PrimaryKey), i == 0) << c.name();
    // For `user`, `account` at index 3 is UNIQUE in the table, so the entity has to mark it too;
    // for `name` at index 4 both sides have to be false.
    EXPECT_EQ(c.has(db::Constraint::Unique), Entity::kColumns[i].unique) << c.name();
  }
}

// `workspace` is not compared here, as nothing reads or writes it; its SQL text is still checked
// below.
TEST(Schema, EntitiesDescribeTheTablesTheMigrationsCreate) {
  expect_matches<entity::entity::user::Entity>(m20221226_120257_create_user::User());
  expect_matches<zeva_dizadu::entity::zone::Entity>(m20221226_143136_create_zone::Zone());
  expect_matches<zeva_dizadu::entity::note_tag::Entity>(
      m20221226_145821_create_note_tag::NoteTag());
  expect_matches<zeva_dizadu::entity::dir_name::Entity>(
      m20221226_150811_create_dir_name::DirName());
  expect_matches<zeva_dizadu::entity::dir_path::Entity>(
      m20221226_150814_create_dir_path::DirPath());
  expect_matches<zeva_dizadu::entity::block::Entity>(m20221226_152854_create_block::Block());
  expect_matches<zeva_dizadu::entity::doc::Entity>(m20221226_152858_create_doc::Doc());
  expect_matches<zeva_dizadu::entity::file::Entity>(m20221226_160109_create_file::File());
  expect_matches<zeva_dizadu::entity::publish::Entity>(m20221226_160729_create_publish::Publish());
}

// One case pairs a definition function with its expected SQL. Holding the function and not its
// result puts off the call for the table until the test body runs.
struct SqliteDdl {
  const db::TableDef& (*table)();
  const char* sql;
};

// Gives the cases to the test as its parameter, so each table passes or fails as a test of its
// own.
class SqliteSchemaText : public testing::TestWithParam<SqliteDdl> {};

// SQLite keeps these texts in its schema: they are the schema's declared form.
TEST_P(SqliteSchemaText, IsTheDeclaredForm) {
  EXPECT_EQ(db::create_table_sql(GetParam().table(), db::Backend::Sqlite), GetParam().sql);
}

// Each text is made of adjacent raw literals that the compiler joins, so a piece that is followed
// by another one has to end with its own space. The types show how SQLite maps the column kinds:
// Timestamp and Json become `text`, the integer kinds become `integer`, and a string of width 32
// becomes `text(32)`. As the statement only creates absent tables, a changed text holds for new
// databases, while an existing table keeps its old form.
INSTANTIATE_TEST_SUITE_P(
    Tables, SqliteSchemaText,
    testing::Values(
        SqliteDdl{m20221226_120257_create_user::User,
                  R"(CREATE TABLE IF NOT EXISTS "user" ( "id" text(19) NOT NULL PRIMARY KEY, )"
                  R"("create_at" integer NOT NULL, "update_at" integer NOT NULL, )"
                  R"("account" text(64) NOT NULL UNIQUE, "name" text(32) NOT NULL, )"
                  R"("password" text(32) NOT NULL, "salt" text(8) NOT NULL, )"
                  R"("state" integer NOT NULL, "deleted" integer DEFAULT 0 NOT NULL, )"
                  R"("delete_at" integer NOT NULL))"},
        SqliteDdl{m20221226_143136_create_zone::Zone,
                  R"(CREATE TABLE IF NOT EXISTS "zone" ( "id" text(19) NOT NULL PRIMARY KEY, )"
                  R"("create_at" text NOT NULL, "update_at" text NOT NULL, )"
                  R"("uid" text(19) NOT NULL, "name" text(64) NOT NULL, )"
                  R"("is_default" integer DEFAULT 0 NOT NULL))"},
        SqliteDdl{m20221226_145821_create_note_tag::NoteTag,
                  R"(CREATE TABLE IF NOT EXISTS "note_tag" ( "id" text(19) NOT NULL PRIMARY KEY, )"
                  R"("create_at" text NOT NULL, "zone_id" text(19) NOT NULL, )"
                  R"("note_id" text(19) NOT NULL, "tag" text(32) NOT NULL))"},
        SqliteDdl{m20221226_150811_create_dir_name::DirName,
                  R"(CREATE TABLE IF NOT EXISTS "dir_name" ( "id" text(19) NOT NULL PRIMARY KEY, )"
                  R"("create_at" text NOT NULL, "update_at" text NOT NULL, )"
                  R"("zone_id" text(19) NOT NULL, "parent_id" text(19) NOT NULL, )"
                  R"("name" text(64) NOT NULL))"},
        SqliteDdl{m20221226_150814_create_dir_path::DirPath,
                  R"(CREATE TABLE IF NOT EXISTS "dir_path" ( "id" integer NOT NULL PRIMARY KEY )"
                  R"(AUTOINCREMENT, "create_at" text NOT NULL, "ancestor" text(19) NOT NULL, )"
                  R"("descendant" text(19) NOT NULL, "depth" integer NOT NULL))"},
        SqliteDdl{m20221226_152854_create_block::Block,
                  R"(CREATE TABLE IF NOT EXISTS "block" ( "id_key" text NOT NULL PRIMARY KEY, )"
                  R"("id" text(19) NOT NULL, "create_at" integer NOT NULL, )"
                  R"("fork_from" integer NOT NULL DEFAULT 0, "zone_id" text(19) NOT NULL, )"
                  R"("category" text NOT NULL, "data" text NOT NULL, "inner_link" text NOT NULL))"},
        SqliteDdl{m20221226_152858_create_doc::Doc,
                  R"(CREATE TABLE IF NOT EXISTS "doc" ( "id_key" text NOT NULL PRIMARY KEY, )"
                  R"("id" text(19) NOT NULL, "create_at" integer NOT NULL, )"
                  R"("fork_from" integer NOT NULL DEFAULT 0, "zone_id" text(19) NOT NULL, )"
                  R"("path_id" text(19) NOT NULL, "category" text NOT NULL, "data" text NOT NULL, )"
                  R"("latest" integer NOT NULL DEFAULT 0, "title" text NOT NULL DEFAULT '', )"
                  R"("summary" text NOT NULL DEFAULT '', "source" text NOT NULL DEFAULT '', )"
                  R"("version" text NOT NULL DEFAULT ''))"},
        SqliteDdl{
            m20221226_160109_create_file::File,
            R"(CREATE TABLE IF NOT EXISTS "file" ( "id" text(19) NOT NULL PRIMARY KEY, )"
            R"("create_at" text NOT NULL, "zone_id" text(19) NOT NULL, )"
            R"("store_key" text NOT NULL, "hash" text(32) NOT NULL, "size" integer NOT NULL, )"
            R"("name" text NOT NULL DEFAULT '', "ext" text NOT NULL DEFAULT '', )"
            R"("mime" text NOT NULL DEFAULT '', "width" integer NOT NULL DEFAULT 0, )"
            R"("height" integer NOT NULL DEFAULT 0))"},
        SqliteDdl{
            m20221226_160725_create_workspace::Workspace,
            R"(CREATE TABLE IF NOT EXISTS "workspace" ( "id" text(19) NOT NULL PRIMARY KEY, )"
            R"("create_at" text NOT NULL, "update_at" text NOT NULL, )"
            R"("deleted" integer DEFAULT 0 NOT NULL, "delete_at" integer DEFAULT 0 NOT NULL, )"
            R"("zone_id" text(19) NOT NULL, "title" text DEFAULT '' NOT NULL, )"
            R"("content" text NOT NULL))"},
        SqliteDdl{
            m20221226_160729_create_publish::Publish,
            R"(CREATE TABLE IF NOT EXISTS "publish" ( "id" text(19) NOT NULL PRIMARY KEY, )"
            R"("create_at" text NOT NULL, "update_at" text NOT NULL, )"
            R"("deleted" integer DEFAULT 0 NOT NULL, "delete_at" integer DEFAULT 0 NOT NULL, )"
            R"("zone_id" text(19) NOT NULL, "state" integer DEFAULT 0 NOT NULL, )"
            R"("slug" text DEFAULT '' NOT NULL, "title" text DEFAULT '' NOT NULL, )"
            R"("logo" text NOT NULL, "navs" text NOT NULL, "toc" text NOT NULL, )"
            R"("summary" text NOT NULL, "fork_note" text NOT NULL, )"
            R"("config_html" text NOT NULL, "config_pdf" text NOT NULL, )"
            R"("config_markdown" text NOT NULL))"}));

}  // namespace
}  // namespace migration
