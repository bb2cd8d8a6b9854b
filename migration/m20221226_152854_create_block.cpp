/*
 * Defines the `block` table, which is keyed by `id_key`; nothing in this definition keeps two rows
 * from having the same `id`.
 */
#include "migration/migrations.hpp"

namespace migration::m20221226_152854_create_block {

// Tests compare the block entity and the SQLite text with these columns in order, so all three
// change together.
const db::TableDef& Block() {
  static const db::TableDef table{
      "block",
      {
          db::ColumnDef::string("id_key").not_null().primary_key(),
          // Block ids are stored as the client gives them, of any length.
          db::ColumnDef::string("id", 19).not_null().server_width(0),
          db::ColumnDef::of("create_at", db::ColumnType::BigInteger).not_null(),
          db::ColumnDef::of("fork_from", db::ColumnType::BigInteger).not_null().default_zero(),
          db::ColumnDef::string("zone_id", 19).not_null(),
          db::ColumnDef::string("category").not_null(),
          db::ColumnDef::of("data", db::ColumnType::Json).not_null(),
          db::ColumnDef::of("inner_link", db::ColumnType::Json).not_null(),
      }};
  return table;
}

}  // namespace migration::m20221226_152854_create_block
