/*
 * Defines the `publish` table, whose Json columns `logo`, `navs`, `toc` and the three `config_`
 * ones are NOT NULL and have no default, so an insert must give them.
 */
#include "migration/migrations.hpp"

namespace migration::m20221226_160729_create_publish {

// `summary` and `fork_note` have no default either, unlike `slug` and `title`, so SQLite rejects
// an insert that leaves them out. Adding a default here would change only new databases, since the
// migration creates the table only when it is absent.
const db::TableDef& Publish() {
  static const db::TableDef table{
      "publish",
      {
          db::ColumnDef::string("id", 19).not_null().primary_key(),
          db::ColumnDef::of("create_at", db::ColumnType::Timestamp).not_null(),
          db::ColumnDef::of("update_at", db::ColumnType::Timestamp).not_null(),
          db::ColumnDef::of("deleted", db::ColumnType::TinyUnsigned).default_zero().not_null(),
          db::ColumnDef::of("delete_at", db::ColumnType::BigInteger).default_zero().not_null(),
          db::ColumnDef::string("zone_id", 19).not_null(),
          db::ColumnDef::of("state", db::ColumnType::TinyUnsigned).default_zero().not_null(),
          db::ColumnDef::string("slug").default_empty().not_null(),
          db::ColumnDef::string("title").default_empty().not_null(),
          db::ColumnDef::of("logo", db::ColumnType::Json).not_null(),
          db::ColumnDef::of("navs", db::ColumnType::Json).not_null(),
          db::ColumnDef::of("toc", db::ColumnType::Json).not_null(),
          db::ColumnDef::string("summary").not_null(),
          db::ColumnDef::string("fork_note").not_null(),
          db::ColumnDef::of("config_html", db::ColumnType::Json).not_null(),
          db::ColumnDef::of("config_pdf", db::ColumnType::Json).not_null(),
          db::ColumnDef::of("config_markdown", db::ColumnType::Json).not_null(),
      }};
  return table;
}

}  // namespace migration::m20221226_160729_create_publish
