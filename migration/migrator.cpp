/*
 * Brings a database up to the current schema. `connect_and_migrate` connects and calls `migrate`,
 * which runs `Migrator::up`, then on MySQL the collation conversion, then the secondary indexes,
 * and stops at the first failure. `up` leads to `apply`, which compares the versions in the
 * bookkeeping table with the list from `migrations` and runs those not yet recorded. Progress is
 * kept in the database alone, so a run after a complete one finds nothing pending.
 */
#include "migration/migrator.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <string>

#include "db/error.hpp"
#include "db/query.hpp"
#include "db/schema.hpp"
#include "logging/log.hpp"
#include "migration/indexes.hpp"
#include "migration/migrations.hpp"

namespace migration {
namespace {

constexpr std::string_view kTarget = "migration::migrator";

// The bookkeeping table; its names and types are fixed by the databases that exist.
constexpr db::Iden kMigrations("seaql_migrations");
constexpr db::Iden kVersion("version");
constexpr db::Iden kAppliedAt("applied_at");

const db::TableDef& bookkeeping_table() {
  static const db::TableDef table{
      kMigrations.name(),
      {db::ColumnDef::string(kVersion.name()).not_null().primary_key(),
       db::ColumnDef::of(kAppliedAt.name(), db::ColumnType::BigInteger).not_null()}};
  return table;
}

// Sorted by version so that `apply` reports missing migrations in a fixed order. A row that can't
// be read fails the whole call; skipping it would make an applied migration look pending.
base::Result<std::vector<std::string>> recorded_versions(db::Executor& executor) {
  auto rows = KIV_TRY(
      executor.query(db::Select(kMigrations).column(kVersion).order_by(kVersion, db::Order::Asc)));
  std::vector<std::string> versions;
  for (const db::Row& row : rows) versions.push_back(KIV_TRY(row.get<std::string>(kVersion)));
  return versions;
}

base::Status record(db::Executor& executor, std::string_view version) {
  // Wall-clock time cut to whole seconds: 12.9 s after the epoch is stored as 12.
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const int64_t seconds = std::chrono::duration_cast<std::chrono::seconds>(now).count();
  db::Insert row(kMigrations);
  row.columns({kVersion, kAppliedAt}).values({version, seconds});
  KIV_TRY(executor.execute(row));
  return {};
}

base::Status apply(db::Executor& executor, std::optional<uint32_t> steps) {
  SchemaManager manager(executor);
  // Has to come before the version query, which on a new database would otherwise read a table
  // that doesn't exist.
  KIV_TRY(manager.create_table(bookkeeping_table()));
  if (steps) {
    KIV_INFO(kTarget, "Applying {} pending migrations", *steps);
  } else {
    KIV_INFO(kTarget, "Applying all pending migrations");
  }

  const auto migrations = Migrator::migrations();
  std::set<std::string_view> known;
  for (const auto& m : migrations) known.insert(m->name());
  const std::vector<std::string> recorded = KIV_TRY(recorded_versions(executor));
  std::string missing;
  for (const std::string& version : recorded) {
    if (known.count(version) != 0) continue;
    if (!missing.empty()) missing += "\n";
    missing += fmt::format(
        "Migration file of version '{}' is missing, this migration has been applied but its "
        "file is missing",
        version);
  }
  if (!missing.empty()) return db::error(db::ErrorKind::Custom, missing);

  // Holds views into the strings of `recorded`, which therefore has to stay alive and unchanged
  // while the set is used.
  const std::set<std::string_view> applied(recorded.begin(), recorded.end());
  std::vector<const MigrationTrait*> pending;
  for (const auto& m : migrations) {
    // Gaps are filled too: if only the second of the ten versions is recorded, the first and the
    // last eight are pending.
    if (applied.count(m->name()) == 0) pending.push_back(m.get());
  }
  if (pending.empty()) {
    KIV_INFO(kTarget, "No pending migrations");
    return {};
  }
  // With ten pending, `steps` of 3 keeps the first three. A value of 0 applies none and returns
  // success without the "No pending migrations" line.
  if (steps && pending.size() > *steps) pending.resize(*steps);
  for (const MigrationTrait* m : pending) {
    KIV_INFO(kTarget, "Applying migration '{}'", m->name());
    KIV_TRY(m->up(manager));
    KIV_INFO(kTarget, "Migration '{}' has been applied", m->name());
    // Recorded only after `up` succeeded. If a run without a transaction ends between the two, the
    // migration is pending again next time, and repeating it does no harm because the table is
    // created only when absent.
    KIV_TRY(record(executor, m->name()));
  }
  return {};
}

// The collation that earlier builds gave MySQL tables; it pads, so "a " equals "a".
constexpr std::string_view kPaddingCollation = "utf8mb4_bin";

// Tables of the schema (and the bookkeeping table) that an earlier build made on MySQL
// with the padding binary collation are converted to the no-pad one, so that text
// compares byte for byte there as it does on SQLite and PostgreSQL. The conversion
// cannot fail on the data: keys that were equal without padding stay distinct. Tables
// of other collations are someone's choice and are left alone.
base::Status convert_padding_tables(db::Database& database) {
  db::SqlWriter find(db::Backend::MySql);
  // `COLUMNS` has a row per column, so DISTINCT gives each table once, and one matching text
  // column is enough to select it. The alias fixes the name under which the row is read below.
  find.text(
      "SELECT DISTINCT TABLE_NAME AS table_name FROM information_schema.COLUMNS "
      "WHERE TABLE_SCHEMA = DATABASE() AND COLLATION_NAME = ");
  find.bind(std::string(kPaddingCollation)).text(" AND TABLE_NAME IN (");
  find.bind(std::string(kMigrations.name()));
  for (const auto& m : Migrator::migrations()) find.text(", ").bind(std::string(m->table()));
  find.text(") ORDER BY TABLE_NAME");
  const auto rows = KIV_TRY(database.query(std::move(find).finish()));
  for (const db::Row& row : rows) {
    const std::string table = KIV_TRY(row.get<std::string>(db::Iden("table_name")));
    KIV_INFO(kTarget, "Converting table '{}' from the collation {} to {}", table, kPaddingCollation,
             db::kMySqlTextCollation);
    db::SqlWriter alter(db::Backend::MySql);
    alter.text("ALTER TABLE ")
        .iden(db::Iden(table))
        .text(" CONVERT TO CHARACTER SET utf8mb4 COLLATE ");
    alter.text(db::kMySqlTextCollation);
    KIV_TRY(database.execute(std::move(alter).finish()));
  }
  return {};
}

// Calls `table` at once and hands on the reference it returns; the migration stores that
// reference, so the function has to return an object that outlives it, as the static definitions
// do.
template <class Table>
std::unique_ptr<MigrationTrait> create_table(std::string_view version, Table table) {
  return std::make_unique<CreateTableMigration>(version, table());
}

}  // namespace

std::vector<std::unique_ptr<MigrationTrait>> Migrator::migrations() {
  std::vector<std::unique_ptr<MigrationTrait>> list;
  list.push_back(
      create_table(m20221226_120257_create_user::kVersion, m20221226_120257_create_user::User));
  list.push_back(
      create_table(m20221226_143136_create_zone::kVersion, m20221226_143136_create_zone::Zone));
  list.push_back(create_table(m20221226_145821_create_note_tag::kVersion,
                              m20221226_145821_create_note_tag::NoteTag));
  list.push_back(create_table(m20221226_150811_create_dir_name::kVersion,
                              m20221226_150811_create_dir_name::DirName));
  list.push_back(create_table(m20221226_150814_create_dir_path::kVersion,
                              m20221226_150814_create_dir_path::DirPath));
  list.push_back(
      create_table(m20221226_152854_create_block::kVersion, m20221226_152854_create_block::Block));
  list.push_back(
      create_table(m20221226_152858_create_doc::kVersion, m20221226_152858_create_doc::Doc));
  list.push_back(
      create_table(m20221226_160109_create_file::kVersion, m20221226_160109_create_file::File));
  list.push_back(create_table(m20221226_160725_create_workspace::kVersion,
                              m20221226_160725_create_workspace::Workspace));
  list.push_back(create_table(m20221226_160729_create_publish::kVersion,
                              m20221226_160729_create_publish::Publish));
  return list;
}

base::Status Migrator::up(db::Database& database, std::optional<uint32_t> steps) {
  auto run = [&](db::Executor& executor) { return apply(executor, steps); };
  // PostgreSQL can roll back DDL, so a failure there undoes tables and version rows together.
  // MySQL commits implicitly at DDL statements, so one transaction couldn't cover the run there.
  if (database.backend() == db::Backend::Postgres) return database.with_transaction(run);
  return run(database);
}

base::Status migrate(db::Database& database) {
  base::Status applied = Migrator::up(database);
  if (applied.ok() && database.backend() == db::Backend::MySql) {
    applied = convert_padding_tables(database);
  }
  // Indexes need their tables, so this step follows the migrations.
  if (applied.ok()) applied = ensure_indexes(database);
  if (!applied.ok()) {
    return base::Error("migrate database failed: " + applied.error().one_line(),
                       db::kDatabaseError);
  }
  return {};
}

base::Result<db::Database> connect_and_migrate(std::string_view url) {
  db::Database database = KIV_TRY(db::Database::connect(url));
  // When this fails, the local `database` is destroyed on return, so the caller gets either a
  // migrated database or an error.
  KIV_TRY(migrate(database));
  return database;
}

}  // namespace migration
