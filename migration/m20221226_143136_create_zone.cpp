/*
 * Describes the zone table as one shared definition, built on first use.
 */
#include "migration/migrations.hpp"

namespace migration::m20221226_143136_create_zone {

const db::TableDef& Zone() {
  // The uid is neither unique nor a declared foreign key, so one uid may have several zones; its
  // index is made separately, by ensure_indexes.
  static const db::TableDef table{
      "zone",
      {
          db::ColumnDef::string("id", 19).not_null().primary_key(),
          db::ColumnDef::of("create_at", db::ColumnType::Timestamp).not_null(),
          db::ColumnDef::of("update_at", db::ColumnType::Timestamp).not_null(),
          db::ColumnDef::string("uid", 19).not_null(),
          db::ColumnDef::string("name", 64).not_null(),
          db::ColumnDef::of("is_default", db::ColumnType::TinyUnsigned).default_zero().not_null(),
      }};
  return table;
}

}  // namespace migration::m20221226_143136_create_zone
