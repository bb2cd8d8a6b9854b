// The migration runner on every back end: a fresh database, a second start, a recorded
// version without its migration, tables that exist before their bookkeeping rows.
#include <algorithm>
#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "db/query.hpp"
#include "migration/bin/backend_suite/fixture.hpp"
#include "migration/indexes.hpp"
#include "migration/migrator.hpp"

namespace kiv_test {
namespace {

const db::Iden kMigrations("seaql_migrations");
const db::Iden kVersion("version");
const db::Iden kAppliedAt("applied_at");

// Ascending order matters here: bookkeeping() sorts by version and is compared with this list
// index by index. Positions matter too: the limited run expects note_tag third and dir_name
// fourth, and the failure test expects publish last. A new migration needs its entry here.
const std::vector<std::string> kVersions = {
    "m20221226_120257_create_user",      "m20221226_143136_create_zone",
    "m20221226_145821_create_note_tag",  "m20221226_150811_create_dir_name",
    "m20221226_150814_create_dir_path",  "m20221226_152854_create_block",
    "m20221226_152858_create_doc",       "m20221226_160109_create_file",
    "m20221226_160725_create_workspace", "m20221226_160729_create_publish"};

// One bookkeeping row. Equality covers the time as well as the version, so comparing two lists
// also shows whether a row was written again.
struct Applied {
  std::string version;
  int64_t applied_at = 0;
  static base::Result<Applied> from_row(const db::Row& row) {
    Applied applied;
    KIV_TRY(row.read(kVersion, applied.version));
    KIV_TRY(row.read(kAppliedAt, applied.applied_at));
    return applied;
  }
  bool operator==(const Applied&) const = default;
};

class Migrations : public BackendTest {
 protected:
  // Sorted by version, not by time of application. A failed query is recorded as a test failure
  // and gives an empty list, so callers can go on to their size checks.
  std::vector<Applied> bookkeeping() {
    auto rows = database().fetch_all<Applied>(
        db::Select(kMigrations).columns({kVersion, kAppliedAt}).order_by(kVersion));
    EXPECT_TRUE(rows.ok()) << rows.error().one_line();
    return rows.ok() ? *rows : std::vector<Applied>{};
  }

  // Judges by whether a select on the table succeeds, so an empty table counts as existing. Any
  // query error reads as "absent", including one that has nothing to do with the table.
  bool table_exists(std::string_view table) {
    return database().query(db::Select(db::Iden(table)).limit(1)).ok();
  }

  // The runner's lines in the captured log, in order.
  static std::vector<std::string> runner_lines() {
    std::vector<std::string> lines;
    const std::string log = captured_log();
    size_t start = 0;
    while (start < log.size()) {
      size_t end = log.find('\n', start);
      // A last line without a line break runs to the end of the text.
      if (end == std::string::npos) end = log.size();
      const std::string line = log.substr(start, end - start);
      // The target, then a dimmed ":" and a blank, then the message.
      const std::string_view target = "migration::migrator\x1b[0m\x1b[2m:\x1b[0m ";
      // The target is matched together with its colour codes, so lines of other log targets are
      // dropped. What follows it is the bare message, such as "No pending migrations".
      const size_t at = line.find(target);
      if (at != std::string::npos) lines.push_back(line.substr(at + target.size()));
      start = end + 1;
    }
    return lines;
  }
};

TEST_P(Migrations, FirstStartAppliesTheTenInOrderAndSecondStartChangesNothing) {
  // Taken before the run, so that no row can be older than it.
  const auto before = std::chrono::system_clock::now();
  migrate();
  // One opening line and two for each version make 21 lines. The whole list is compared, so an
  // additional, absent or reordered line fails the test.
  std::vector<std::string> expected = {"Applying all pending migrations"};
  for (const auto& v : kVersions) {
    expected.push_back("Applying migration '" + v + "'");
    expected.push_back("Migration '" + v + "' has been applied");
  }
  EXPECT_EQ(runner_lines(), expected);

  const std::vector<Applied> first = bookkeeping();
  ASSERT_EQ(first.size(), kVersions.size());
  // Whole seconds, rounded down like a stored time in seconds: a start at 100.9 becomes 100, and a
  // row stamped 100 in that same second still passes.
  const int64_t start_s =
      std::chrono::duration_cast<std::chrono::seconds>(before.time_since_epoch()).count();
  for (size_t i = 0; i < first.size(); ++i) {
    EXPECT_EQ(first[i].version, kVersions[i]);
    EXPECT_GE(first[i].applied_at, start_s);
    EXPECT_LE(first[i].applied_at, start_s + 60);
  }

  clear_log();
  // Goes in through the URL with a connection of its own, as a new process would, instead of using
  // the fixture's open handle.
  auto again = migration::connect_and_migrate(url());
  ASSERT_TRUE(again.ok()) << again.error().one_line();
  EXPECT_EQ(runner_lines(),
            (std::vector<std::string>{"Applying all pending migrations", "No pending migrations"}));
  // Equal times show that the second start did not rewrite the rows.
  EXPECT_EQ(bookkeeping(), first);
}

TEST_P(Migrations, RecordedVersionWithoutItsMigrationStopsBeforeAnythingIsApplied) {
  migrate();
  // One recorded migration removed with its table, and two versions of another build.
  exec("DROP TABLE " +
       std::string(backend() == db::Backend::MySql ? "`workspace`" : "\"workspace\""));
  // Without its row this migration is pending again. If the runner applied anything before
  // checking the recorded versions, the table would come back and the check on `workspace` below
  // would fail.
  ASSERT_TRUE(
      database()
          .execute(
              db::Delete(kMigrations).where(db::eq(kVersion, "m20221226_160725_create_workspace")))
          .ok());
  // Two unknown versions, because the error has to list both of them, in version order, and not
  // stop at the first.
  for (const char* other : {"m20990101_000000_other", "m20990101_000001_other"}) {
    ASSERT_TRUE(
        database()
            .execute(
                db::Insert(kMigrations).columns({kVersion, kAppliedAt}).values({other, int64_t{1}}))
            .ok());
  }

  auto started = migration::connect_and_migrate(url());
  ASSERT_FALSE(started.ok());
  EXPECT_EQ(started.error().one_line(),
            "migrate database failed: Custom Error: "
            "Migration file of version 'm20990101_000000_other' is missing, this migration has "
            "been applied but its file is missing\n"
            "Migration file of version 'm20990101_000001_other' is missing, this migration has "
            "been applied but its file is missing");
  EXPECT_FALSE(table_exists("workspace"));
  // Ten rows, less the deleted one, plus the two foreign ones, make eleven: the refused start
  // neither added nor removed a row.
  EXPECT_EQ(bookkeeping().size(), kVersions.size() + 1);
}

TEST_P(Migrations, ExistingTableKeepsItsShapeAndEveryVersionIsRecorded) {
  // The table has only `id`, so the lack of `account` after the run tells it apart from the one
  // the migration would create.
  exec(backend() == db::Backend::MySql ? "CREATE TABLE `user` (`id` varchar(19) NOT NULL)"
                                       : "CREATE TABLE \"user\" (\"id\" text NOT NULL)");
  migrate();
  EXPECT_EQ(bookkeeping().size(), kVersions.size());
  EXPECT_TRUE(database().query(db::Select(db::Iden("user")).column(db::Iden("id"))).ok());
  // This query has to fail: success would mean that the existing table had been replaced or
  // extended.
  EXPECT_FALSE(database().query(db::Select(db::Iden("user")).column(db::Iden("account"))).ok());
}

TEST_P(Migrations, LimitedRunAppliesThatManyAndTheNextRunTheRest) {
  // The first three are user, zone and note_tag, so `note_tag` must exist and `dir_name`, the
  // fourth, must not. The unlimited run then adds the other seven.
  ASSERT_TRUE(migration::Migrator::up(database(), 3).ok());
  EXPECT_EQ(runner_lines().front(), "Applying 3 pending migrations");
  EXPECT_EQ(bookkeeping().size(), 3u);
  EXPECT_TRUE(table_exists("note_tag"));
  EXPECT_FALSE(table_exists("dir_name"));
  migrate();
  EXPECT_EQ(bookkeeping().size(), kVersions.size());
}

// A failing migration: SQLite and MySQL keep what ran before it, PostgreSQL's one
// transaction leaves nothing of the run.
TEST_P(Migrations, FailureKeepsEarlierMigrationsExceptOnPostgres) {
  if (backend() == db::Backend::MySql) {
    GTEST_SKIP() << "MySQL offers no object that makes CREATE TABLE IF NOT EXISTS fail";
  }
  // The last table's CREATE fails: refused by an event trigger on PostgreSQL, and on
  // SQLite by an index that already has its name.
  if (backend() == db::Backend::Postgres) {
    // The function has to exist before the trigger that names it. The trigger fires after every
    // DDL command but raises only for `public.publish`, so the nine migrations before it get
    // through.
    exec(
        "CREATE FUNCTION \"refuse_publish\"() RETURNS event_trigger LANGUAGE plpgsql AS $$ "
        "BEGIN IF EXISTS (SELECT 1 FROM pg_event_trigger_ddl_commands() "
        "WHERE object_identity = 'public.publish') THEN RAISE EXCEPTION 'refused'; END IF; END $$");
    exec(
        "CREATE EVENT TRIGGER \"refuse_publish\" ON ddl_command_end "
        "EXECUTE FUNCTION \"refuse_publish\"()");
  } else {
    exec("CREATE TABLE \"blocker\" (\"x\" integer)");
    // SQLite keeps tables and indexes in one namespace, and IF NOT EXISTS passes over an existing
    // table but not over an index of that name.
    exec("CREATE INDEX \"publish\" ON \"blocker\" (\"x\")");
  }
  auto applied = migration::migrate(database());
  ASSERT_FALSE(applied.ok());
  EXPECT_TRUE(applied.error().one_line().starts_with("migrate database failed: Execution Error: "))
      << applied.error().one_line();
  if (backend() == db::Backend::Postgres) {
    // Even the bookkeeping table is gone, as it was created inside the transaction that was rolled
    // back.
    EXPECT_FALSE(table_exists("seaql_migrations"));
    EXPECT_FALSE(table_exists("user"));
  } else {
    // Only publish, the last of the ten, failed: nine rows remain, and workspace, the ninth, has
    // its table.
    EXPECT_EQ(bookkeeping().size(), kVersions.size() - 1);
    EXPECT_TRUE(table_exists("workspace"));
  }
}

TEST_P(Migrations, WorkspaceIsCreatedEmptyWithItsEightColumns) {
  migrate();
  // Naming each column makes the query fail if one is absent.
  auto rows =
      database().query(db::Select(db::Iden("workspace"))
                           .columns({db::Iden("id"), db::Iden("create_at"), db::Iden("update_at"),
                                     db::Iden("deleted"), db::Iden("delete_at"),
                                     db::Iden("zone_id"), db::Iden("title"), db::Iden("content")}));
  ASSERT_TRUE(rows.ok()) << rows.error().one_line();
  EXPECT_TRUE(rows->empty());
}

// Tables that an earlier build made on MySQL with the padding utf8mb4_bin collation are
// converted at the next start, once; other tables of the database are left alone.
TEST_P(Migrations, PaddingTablesOfAnEarlierBuildAreConvertedOnce) {
  if (backend() != db::Backend::MySql) GTEST_SKIP() << "MySQL collations";
  migrate();
  auto rows = database().query(
      db::Statement::raw("SELECT DISTINCT COLLATION_NAME AS c FROM information_schema.COLUMNS "
                         "WHERE TABLE_SCHEMA = DATABASE() AND COLLATION_NAME IS NOT NULL"));
  ASSERT_TRUE(rows.ok()) << rows.error().one_line();
  ASSERT_EQ(rows->size(), 1u);  // new tables are made without padding
  EXPECT_EQ(*rows->front().get<std::string>(db::Iden("c")), "utf8mb4_nopad_bin");
  // What an earlier build left: every table of ours padding, and a table of someone else.
  std::vector<std::string> tables = {"seaql_migrations"};
  for (const auto& m : migration::Migrator::migrations()) tables.emplace_back(m->table());
  for (const std::string& t : tables) {
    exec("ALTER TABLE `" + t + "` CONVERT TO CHARACTER SET utf8mb4 COLLATE utf8mb4_bin");
  }
  // Stands for a table of another program: it has the same old collation, but the runner must not
  // touch it.
  exec(
      "CREATE TABLE `other` (`x` varchar(8) NOT NULL) DEFAULT CHARSET=utf8mb4 "
      "COLLATE=utf8mb4_bin");
  // The stored account has no trailing blank; padded_match() searches for it with one.
  exec(
      "INSERT INTO `user` (id, create_at, update_at, account, name, password, salt, state, "
      "deleted, delete_at) VALUES ('u1', 0, 0, 'tester', 'n', 'p', 's', 0, 0, 0)");

  // Maps each table to one collation. MIN exposes a half-converted table: "utf8mb4_bin" sorts
  // before "utf8mb4_nopad_bin", so a single column left behind shows the old name.
  auto collations = [&] {
    std::map<std::string, std::string> out;
    auto per_table = database().query(db::Statement::raw(
        "SELECT TABLE_NAME AS t, MIN(COLLATION_NAME) AS c FROM information_schema.COLUMNS "
        "WHERE TABLE_SCHEMA = DATABASE() AND COLLATION_NAME IS NOT NULL GROUP BY TABLE_NAME"));
    EXPECT_TRUE(per_table.ok()) << per_table.error().one_line();
    if (!per_table.ok()) return out;
    for (const auto& row : *per_table) {
      out[*row.get<std::string>(db::Iden("t"))] = *row.get<std::string>(db::Iden("c"));
    }
    return out;
  };
  // A padding collation ignores trailing blanks, so "tester " finds "tester". Without padding the
  // two differ and nothing is found.
  auto padded_match = [&] {
    auto matched = database().query(db::Select(db::Iden("user"))
                                        .column(db::Iden("id"))
                                        .where(db::eq(db::Iden("account"), "tester ")));
    EXPECT_TRUE(matched.ok()) << matched.error().one_line();
    return matched.ok() && !matched->empty();
  };
  // Proves that the old behaviour is really in place; otherwise the opposite check after the
  // conversion would show nothing.
  ASSERT_TRUE(padded_match());

  clear_log();
  migrate();
  std::map<std::string, std::string> expected;
  for (const std::string& t : tables) expected[t] = "utf8mb4_nopad_bin";
  expected["other"] = "utf8mb4_bin";
  // The whole map is compared, so a converted `other` fails just as an unconverted table of ours
  // does.
  EXPECT_EQ(collations(), expected);
  EXPECT_FALSE(padded_match());
  const std::vector<std::string> lines = runner_lines();
  for (const std::string& t : tables) {
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "Converting table '" + t +
                            "' from the collation utf8mb4_bin to utf8mb4_nopad_bin"),
              lines.end())
        << t;
  }
  // One line for each converted table, plus the opening line and "No pending migrations".
  // Converting `other` too would make one more.
  EXPECT_EQ(lines.size(), 2 + tables.size());

  // The tables have the new collation by now, so this start must log no conversion.
  clear_log();
  migrate();
  EXPECT_EQ(runner_lines(),
            (std::vector<std::string>{"Applying all pending migrations", "No pending migrations"}));
}

// The secondary indexes that the server's catalogue lists on `table`.
std::vector<std::string> indexes_on(db::Database& database, std::string_view table) {
  // Each catalogue has its own query, but all return the column as `name`, so one loop reads them.
  // Each text ends just before the table name, which is then bound as a value.
  db::SqlWriter sql(database.backend());
  switch (database.backend()) {
    case db::Backend::Sqlite:
      sql.text("SELECT name FROM sqlite_master WHERE type = 'index' AND tbl_name = ");
      break;
    case db::Backend::Postgres:
      sql.text("SELECT indexname AS name FROM pg_indexes WHERE schemaname = current_schema() "
               "AND tablename = ");
      break;
    case db::Backend::MySql:
      // STATISTICS has one row for each indexed column, so without DISTINCT an index over two
      // columns would be listed twice.
      sql.text("SELECT DISTINCT INDEX_NAME AS name FROM information_schema.STATISTICS "
               "WHERE TABLE_SCHEMA = DATABASE() AND TABLE_NAME = ");
      break;
  }
  sql.bind(std::string(table));
  auto rows = database.query(std::move(sql).finish());
  EXPECT_TRUE(rows.ok()) << rows.error().one_line();
  std::vector<std::string> names;
  if (!rows.ok()) return names;
  for (const db::Row& row : *rows) names.push_back(row.get<std::string>(db::Iden("name")).value());
  return names;
}

bool has_index(db::Database& database, std::string_view table, std::string_view index) {
  const auto names = indexes_on(database, table);
  return std::find(names.begin(), names.end(), index) != names.end();
}

TEST_P(Migrations, EveryStartEnsuresTheIndexesWithoutRecordingThem) {
  migrate();
  // An empty list would let the loops below pass without checking anything, and front() needs an
  // element.
  ASSERT_FALSE(migration::schema_indexes().empty());
  for (const auto& entry : migration::schema_indexes()) {
    EXPECT_TRUE(has_index(database(), entry.table.name, entry.index.name)) << entry.index.name;
  }
  // The bookkeeping holds the ten migrations only: an older build still opens the file.
  EXPECT_EQ(bookkeeping().size(), kVersions.size());

  // A database that an older build made has the tables without the indexes: the next
  // start makes them, and a start after that is harmless.
  const auto& dropped = migration::schema_indexes().front();
  // MySQL index names belong to their table, so the statement must name it; SQLite and PostgreSQL
  // find the index by its own name.
  if (backend() == db::Backend::MySql) {
    exec("DROP INDEX `" + std::string(dropped.index.name) + "` ON `" +
         std::string(dropped.table.name) + "`");
  } else {
    exec("DROP INDEX \"" + std::string(dropped.index.name) + "\"");
  }
  // Makes sure that the index is gone, so that finding it later proves a start rebuilt it.
  ASSERT_FALSE(has_index(database(), dropped.table.name, dropped.index.name));
  // The first round has to rebuild the dropped index; the second meets a complete set and must
  // still succeed.
  for (int start = 0; start < 2; ++start) {
    auto again = migration::connect_and_migrate(url());
    ASSERT_TRUE(again.ok()) << again.error().one_line();
    for (const auto& entry : migration::schema_indexes()) {
      EXPECT_TRUE(has_index(database(), entry.table.name, entry.index.name)) << entry.index.name;
    }
  }
  // Rebuilding an index adds no bookkeeping row, so the count is still that of the migrations.
  EXPECT_EQ(bookkeeping().size(), kVersions.size());
}

// Without this the TEST_P bodies have no parameters to run with. Each test gets one instance per
// back end, with a name ending in "/Sqlite", "/Postgres" or "/MySql".
KIV_BACKEND_SUITE(Migrations);

}  // namespace
}  // namespace kiv_test
