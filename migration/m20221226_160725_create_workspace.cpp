/*
 * Defines the `workspace` table, which a new database still gets because the migration list
 * includes it.
 */
#include "migration/migrations.hpp"

namespace migration::m20221226_160725_create_workspace {

// Nothing reads or writes this table; its migration stays because databases record it.
const db::TableDef& Workspace() {
  // The call order of the constraints is their order in the SQL: `.default_zero().not_null()`
  // gives `DEFAULT 0 NOT NULL`, while `block` has it the other way round. Swapping them would
  // break the exact text the tests expect.
  static const db::TableDef table{
      "workspace",
      {
          db::ColumnDef::string("id", 19).not_null().primary_key(),
          db::ColumnDef::of("create_at", db::ColumnType::Timestamp).not_null(),
          db::ColumnDef::of("update_at", db::ColumnType::Timestamp).not_null(),
          db::ColumnDef::of("deleted", db::ColumnType::TinyUnsigned).default_zero().not_null(),
          db::ColumnDef::of("delete_at", db::ColumnType::BigInteger).default_zero().not_null(),
          db::ColumnDef::string("zone_id", 19).not_null(),
          db::ColumnDef::string("title").default_empty().not_null(),
          db::ColumnDef::of("content", db::ColumnType::Json).not_null(),
      }};
  return table;
}

}  // namespace migration::m20221226_160725_create_workspace
