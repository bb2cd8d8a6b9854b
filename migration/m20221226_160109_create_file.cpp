/*
 * Defines the `file` table, in which the columns from `name` to `height` have defaults and the
 * ones before them must be given on insert.
 */
#include "migration/migrations.hpp"

namespace migration::m20221226_160109_create_file {

// SQLite declares `hash` as `text(32)` and still holds all 64 digits, because it doesn't enforce a
// declared text length; a back end that does needs the wider `server_width`.
const db::TableDef& File() {
  static const db::TableDef table{
      "file",
      {
          db::ColumnDef::string("id", 19).not_null().primary_key(),
          db::ColumnDef::of("create_at", db::ColumnType::Timestamp).not_null(),
          db::ColumnDef::string("zone_id", 19).not_null(),
          db::ColumnDef::string("store_key").not_null(),
          // File storage writes the 64 hexadecimal digits of a SHA-256.
          db::ColumnDef::string("hash", 32).not_null().server_width(64),
          db::ColumnDef::of("size", db::ColumnType::BigInteger).not_null(),
          db::ColumnDef::string("name").not_null().default_empty(),
          db::ColumnDef::string("ext").not_null().default_empty(),
          db::ColumnDef::string("mime").not_null().default_empty(),
          db::ColumnDef::of("width", db::ColumnType::Unsigned).not_null().default_zero(),
          db::ColumnDef::of("height", db::ColumnType::Unsigned).not_null().default_zero(),
      }};
  return table;
}

}  // namespace migration::m20221226_160109_create_file
