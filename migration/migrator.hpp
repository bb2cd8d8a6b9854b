#pragma once
// The migration runner. It keeps the applied versions in the bookkeeping table
// `seaql_migrations` (`version` text primary key, `applied_at` seconds since the Unix
// epoch), which existing database files already carry, and logs at INFO (target
// "migration::migrator"):
//   "Applying all pending migrations" (or "Applying <n> pending migrations"),
//   then "No pending migrations", or per migration "Applying migration '<version>'"
//   and "Migration '<version>' has been applied".
// A recorded version that the list does not hold stops the run before anything is
// applied. On PostgreSQL the whole run is one transaction; on SQLite and MySQL the
// migrations applied before a failure stay applied and recorded.

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "db/database.hpp"
#include "migration/migration_trait.hpp"

namespace migration {

class Migrator {
 public:
  // The ten migrations of the schema, in the order they apply.
  static std::vector<std::unique_ptr<MigrationTrait>> migrations();

  // Applies the pending migrations in list order, at most `steps` of them when given.
  // Errors are the data layer's; a recorded version without its migration is a custom
  // error with one "Migration file of version '<v>' is missing, this migration has been
  // applied but its file is missing" line per such version.
  static base::Status up(db::Database& database, std::optional<uint32_t> steps = std::nullopt);
};

// Applies every pending migration; a failure reads "migrate database failed: " and the
// data layer's error text. On MySQL it then converts the schema's tables that still
// have the padding collation earlier builds gave them (see db::kMySqlTextCollation),
// logging "Converting table '<t>' ..." for each. Then it makes the secondary indexes
// that the database lacks (migration/indexes.hpp).
base::Status migrate(db::Database& database);

// Connects the database that `url` names (a connection failure is returned unchanged)
// and then runs `migrate` on it.
base::Result<db::Database> connect_and_migrate(std::string_view url);

}  // namespace migration
