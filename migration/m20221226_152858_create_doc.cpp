/*
 * Defines the `doc` table, keyed by `id_key`, while `id`, `fork_from` and `latest` are plain
 * columns whose values this definition lets repeat from row to row.
 */
#include "migration/migrations.hpp"

namespace migration::m20221226_152858_create_doc {

// Widths given to `server_width` don't reach the SQLite text: `path_id` is declared there as
// `text(19)`, although it is set to 0 here. An insert that leaves out `title`, `summary`, `source`
// or `version` stores an empty string, not null.
const db::TableDef& Doc() {
  static const db::TableDef table{
      "doc",
      {
          db::ColumnDef::string("id_key").not_null().primary_key(),
          // Note ids and folder ids of saved notes are stored as the client gives them.
          db::ColumnDef::string("id", 19).not_null().server_width(0),
          db::ColumnDef::of("create_at", db::ColumnType::BigInteger).not_null(),
          db::ColumnDef::of("fork_from", db::ColumnType::BigInteger).not_null().default_zero(),
          db::ColumnDef::string("zone_id", 19).not_null(),
          db::ColumnDef::string("path_id", 19).not_null().server_width(0),
          db::ColumnDef::string("category").not_null(),
          db::ColumnDef::of("data", db::ColumnType::Json).not_null(),
          db::ColumnDef::of("latest", db::ColumnType::TinyUnsigned).not_null().default_zero(),
          db::ColumnDef::string("title").not_null().default_empty(),
          db::ColumnDef::string("summary").not_null().default_empty(),
          db::ColumnDef::string("source").not_null().default_empty(),
          db::ColumnDef::string("version").not_null().default_empty(),
      }};
  return table;
}

}  // namespace migration::m20221226_152858_create_doc
