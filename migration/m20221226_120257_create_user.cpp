/*
 * Describes the user table as a single definition, built on first use and then shared by
 * reference.
 */
#include "migration/migrations.hpp"

namespace migration::m20221226_120257_create_user {

const db::TableDef& User() {
  // Only deleted has a default; an insert must supply every other column, including delete_at for
  // a row that is not deleted. The unique account lets the database itself refuse a second user
  // with the same one.
  static const db::TableDef table{
      "user",
      {
          db::ColumnDef::string("id", 19).not_null().primary_key(),
          db::ColumnDef::of("create_at", db::ColumnType::BigInteger).not_null(),
          db::ColumnDef::of("update_at", db::ColumnType::BigInteger).not_null(),
          db::ColumnDef::string("account", 64).not_null().unique(),
          db::ColumnDef::string("name", 32).not_null(),
          db::ColumnDef::string("password", 32).not_null(),
          db::ColumnDef::string("salt", 8).not_null(),
          db::ColumnDef::of("state", db::ColumnType::SmallInteger).not_null(),
          db::ColumnDef::of("deleted", db::ColumnType::SmallInteger).default_zero().not_null(),
          db::ColumnDef::of("delete_at", db::ColumnType::BigInteger).not_null(),
      }};
  return table;
}

}  // namespace migration::m20221226_120257_create_user
