/*
 * Each method renders the SQL text for the connection's back end and executes it at once; an
 * execution error ends the method through `KIV_TRY` and is returned to the caller.
 */
#include "migration/migration_trait.hpp"

namespace migration {

base::Status SchemaManager::create_table(const db::TableDef& table) {
  KIV_TRY(executor_.execute(db::Statement::raw(db::create_table_sql(table, backend()))));
  return {};
}

base::Status SchemaManager::create_index(const db::TableDef& table, const db::IndexDef& index) {
  KIV_TRY(
      executor_.execute(db::Statement::raw(db::create_index_sql(table, index, backend()))));
  return {};
}

base::Status SchemaManager::drop_table(std::string_view table) {
  KIV_TRY(executor_.execute(db::Statement::raw(db::drop_table_sql(table, backend()))));
  return {};
}

}  // namespace migration
