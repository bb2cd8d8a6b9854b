#pragma once
// A schema migration and the handle on the connection that its steps run through.

#include <memory>
#include <string_view>

#include "base/error.hpp"
#include "db/database.hpp"
#include "db/schema.hpp"

namespace migration {

// The runner's handle on the connection: knows the back end and renders DDL for it.
class SchemaManager {
 public:
  explicit SchemaManager(db::Executor& executor) : executor_(executor) {}

  db::Backend backend() const { return executor_.backend(); }
  db::Executor& executor() { return executor_; }

  // CREATE TABLE IF NOT EXISTS, the columns in definition order.
  base::Status create_table(const db::TableDef& table);
  // CREATE INDEX IF NOT EXISTS on `table`.
  base::Status create_index(const db::TableDef& table, const db::IndexDef& index);
  // DROP TABLE, without IF EXISTS.
  base::Status drop_table(std::string_view table);

 private:
  db::Executor& executor_;
};

// A stateless migration: its version text, and the steps that apply and revert it.
class MigrationTrait {
 public:
  virtual ~MigrationTrait() = default;
  virtual std::string_view name() const = 0;
  virtual base::Status up(SchemaManager& manager) const = 0;
  virtual base::Status down(SchemaManager& manager) const = 0;
  // The table the migration creates.
  virtual std::string_view table() const = 0;
};

// A migration that creates one table when it is absent; every migration of the schema
// is one.
class CreateTableMigration final : public MigrationTrait {
 public:
  CreateTableMigration(std::string_view version, const db::TableDef& table)
      : version_(version), table_(table) {}

  std::string_view name() const override { return version_; }
  base::Status up(SchemaManager& manager) const override { return manager.create_table(table_); }
  base::Status down(SchemaManager& manager) const override {
    return manager.drop_table(table_.name);
  }
  std::string_view table() const override { return table_.name; }

 private:
  std::string_view version_;
  const db::TableDef& table_;
};

}  // namespace migration
