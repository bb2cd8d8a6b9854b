/*
 * Defines the columns of the `dir_path` table, where each row links one `ancestor` to one
 * `descendant` with a `depth`.
 */
#include "migration/migrations.hpp"

namespace migration::m20221226_150814_create_dir_path {

const db::TableDef& DirPath() {
  // Built on the first call and kept until exit, so the migration may hold a reference to it.
  static const db::TableDef table{
      "dir_path",
      {
          db::ColumnDef::of("id", db::ColumnType::BigInteger)
              .not_null()
              .auto_increment()
              .primary_key(),
          db::ColumnDef::of("create_at", db::ColumnType::Timestamp).not_null(),
          // Folder ids that clients give pass the id validator: up to 32 bytes.
          db::ColumnDef::string("ancestor", 19).not_null().server_width(32),
          db::ColumnDef::string("descendant", 19).not_null().server_width(32),
          db::ColumnDef::of("depth", db::ColumnType::SmallUnsigned).not_null(),
      }};
  return table;
}

}  // namespace migration::m20221226_150814_create_dir_path
