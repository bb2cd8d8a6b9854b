#include "migration/migrations.hpp"

namespace migration::m20221226_150811_create_dir_name {

const db::TableDef& DirName() {
  static const db::TableDef table{
      "dir_name",
      {
          db::ColumnDef::string("id", 19).not_null().primary_key(),
          db::ColumnDef::of("create_at", db::ColumnType::Timestamp).not_null(),
          db::ColumnDef::of("update_at", db::ColumnType::Timestamp).not_null(),
          db::ColumnDef::string("zone_id", 19).not_null(),
          // Parent ids that clients give pass the id validator: up to 32 bytes.
          db::ColumnDef::string("parent_id", 19).not_null().server_width(32),
          // A segment of a created name path may have 128 characters.
          db::ColumnDef::string("name", 64).not_null().server_width(128),
      }};
  return table;
}

}  // namespace migration::m20221226_150811_create_dir_name
