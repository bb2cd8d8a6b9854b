// Connecting by URL on every back end: accounts whose passwords are awkward, refused
// credentials, SQLite's URI options, the SQLite file's mode and its lock.
#include <link.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "db/error.hpp"
#include "migration/bin/backend_suite/fixture.hpp"

namespace kiv_test {
namespace {

class Connection : public BackendTest {
 protected:
  // Creates a login with `password` that may use this test's database.
  void create_login(const std::string& user, const std::string& password) {
    if (backend() == db::Backend::Postgres) {
      std::string literal;
      for (char c : password) literal += c == '\'' ? std::string("''") : std::string(1, c);
      ASSERT_TRUE(admin()
                      .execute(db::Statement::raw("CREATE ROLE \"" + user + "\" LOGIN PASSWORD '" +
                                                  literal + "'"))
                      .ok());
      dropped_ = "DROP ROLE \"" + user + "\"";
    } else {
      std::string literal;
      for (char c : password) {
        if (c == '\'' || c == '\\') literal.push_back('\\');
        literal.push_back(c);
      }
      ASSERT_TRUE(admin()
                      .execute(db::Statement::raw("CREATE USER '" + user +
                                                  "'@'127.0.0.1' "
                                                  "IDENTIFIED BY '" +
                                                  literal + "'"))
                      .ok());
      ASSERT_TRUE(admin()
                      .execute(db::Statement::raw("GRANT ALL ON `" + database_name() + "`.* TO '" +
                                                  user + "'@'127.0.0.1'"))
                      .ok());
      dropped_ = "DROP USER '" + user + "'@'127.0.0.1'";
    }
  }

  void TearDown() override {
    if (!dropped_.empty()) {
      // The database goes first (PostgreSQL refuses to drop a role that owns sessions).
      BackendTest::TearDown();
      auto admin_again = db::Database::connect(std::getenv(
          backend() == db::Backend::Postgres ? "KIV_TEST_PG_URL" : "KIV_TEST_MYSQL_URL"));
      ASSERT_TRUE(admin_again.ok());
      EXPECT_TRUE(admin_again->execute(db::Statement::raw(dropped_)).ok());
      return;
    }
    BackendTest::TearDown();
  }

 private:
  std::string dropped_;
};

TEST_P(Connection, PasswordsWithQuotesBlanksAndParameterTextConnect) {
  if (backend() == db::Backend::Sqlite) GTEST_SKIP() << "SQLite has no accounts";
  const std::string user = unique_name("kiv_u");
  const std::string password = "p a'ss\"w\\d=x host=evil singlerows=true @:/?#%";
  create_login(user, password);
  auto connected = db::Database::connect(url_with_credentials(user, password));
  ASSERT_TRUE(connected.ok()) << connected.error().one_line();
  auto rows = connected->query(db::Statement::raw("SELECT 1 AS one"));
  ASSERT_TRUE(rows.ok()) << rows.error().one_line();
  EXPECT_EQ(*rows->front().get<int64_t>(db::Iden("one")), 1);
}

TEST_P(Connection, WrongPasswordIsAConnectionErrorThatDoesNotEchoIt) {
  if (backend() == db::Backend::Sqlite) GTEST_SKIP() << "SQLite has no accounts";
  const std::string user = unique_name("kiv_u");
  create_login(user, "right-password");
  auto refused = db::Database::connect(url_with_credentials(user, "wrong-secret-8d1"));
  ASSERT_FALSE(refused.ok());
  EXPECT_TRUE(refused.error().one_line().starts_with("Connection Error: "))
      << refused.error().one_line();
  EXPECT_EQ(refused.error().one_line().find("wrong-secret-8d1"), std::string::npos);
}

TEST_P(Connection, SqliteUrlCreatesTheFileAndHonoursReadOnlyMode) {
  if (backend() != db::Backend::Sqlite) GTEST_SKIP() << "SQLite URI options";
  const std::string path = url().substr(std::string("sqlite://").size(), url().find('?') - 9);
  EXPECT_TRUE(std::filesystem::exists(path));
  auto read_only = db::Database::connect("sqlite://" + path + "?mode=ro");
  ASSERT_TRUE(read_only.ok()) << read_only.error().one_line();
  auto write = read_only->execute(db::Statement::raw("CREATE TABLE \"t\" (\"x\" integer)"));
  ASSERT_FALSE(write.ok());
  EXPECT_TRUE(write.error().one_line().starts_with("Execution Error: "));
  auto missing = db::Database::connect("sqlite://" + path + ".missing?mode=ro");
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(missing.error().one_line().starts_with("Connection Error: "));
}

// The mode bits of `path`, or -1 when it does not exist.
int mode_of(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return -1;
  return static_cast<int>(st.st_mode & 0777);
}

// The database holds password hashes: a file the data layer creates, and the files
// SQLite keeps beside it, are readable by their owner alone whatever the umask allows.
TEST_P(Connection, SqliteFilesItCreatesAreReadableByTheirOwnerAlone) {
  if (backend() != db::Backend::Sqlite) GTEST_SKIP() << "SQLite files";
  const std::filesystem::path dir =
      std::filesystem::path(url().substr(9, url().find('?') - 9)).parent_path();
  const mode_t previous = ::umask(022);
  struct Case {
    std::string file;
    std::string query;
    std::string journal_mode;
    std::vector<std::string> companions;
  };
  const std::vector<Case> cases = {
      {"rollback.db", "?mode=rwc", "DELETE", {"-journal"}},
      {"wal.db", "", "WAL", {"-wal", "-shm"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::filesystem::path path = dir / c.file;
    auto opened = db::Database::connect("sqlite://" + path.string() + c.query);
    ASSERT_TRUE(opened.ok()) << opened.error().one_line();
    EXPECT_EQ(mode_of(path), 0600);
    ASSERT_TRUE(opened->query(db::Statement::raw("PRAGMA journal_mode = " + c.journal_mode)).ok());
    ASSERT_TRUE(opened->execute(db::Statement::raw("CREATE TABLE \"t\" (\"x\" integer)")).ok());
    // A write transaction keeps every companion file open.
    base::Status checked = opened->with_transaction([&](db::Executor& tx) -> base::Status {
      KIV_TRY(tx.execute(db::Statement::raw("INSERT INTO \"t\" VALUES (1)")));
      for (const std::string& suffix : c.companions) {
        EXPECT_EQ(mode_of(path.string() + suffix), 0600) << suffix;
      }
      return {};
    });
    EXPECT_TRUE(checked.ok()) << checked.error().one_line();
  }

  // A file that exists keeps its mode; read-only and in-memory URLs create nothing.
  const std::filesystem::path shared = dir / "shared.db";
  { std::ofstream touch(shared); }
  std::filesystem::permissions(shared, std::filesystem::perms(0640));
  EXPECT_TRUE(db::Database::connect("sqlite://" + shared.string() + "?mode=rwc").ok());
  EXPECT_EQ(mode_of(shared), 0640);
  EXPECT_FALSE(db::Database::connect("sqlite://" + (dir / "absent.db").string() + "?mode=ro").ok());
  EXPECT_EQ(mode_of(dir / "absent.db"), -1);
  EXPECT_TRUE(db::Database::connect("sqlite://:memory:").ok());
  EXPECT_EQ(mode_of(":memory:"), -1);
  ::umask(previous);
}

// Another connection (the sqlite3 shell, a backup tool) holding the file's write lock
// for a moment delays a statement instead of failing it with "database is locked".
TEST_P(Connection, SqliteWaitsForALockThatAnotherConnectionHolds) {
  if (backend() != db::Backend::Sqlite) GTEST_SKIP() << "SQLite file locks";
  exec("CREATE TABLE \"t\" (\"x\" integer)");
  const std::string path = url().substr(9, url().find('?') - 9);
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open_v2(path.c_str(), &other, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
  ASSERT_EQ(
      sqlite3_exec(other, "BEGIN IMMEDIATE; INSERT INTO t VALUES (1)", nullptr, nullptr, nullptr),
      SQLITE_OK);
  std::promise<void> started;
  std::thread release([&] {
    started.get_future().wait();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr);
  });
  started.set_value();
  auto written = database().execute(db::Statement::raw("INSERT INTO \"t\" VALUES (2)"));
  release.join();
  sqlite3_close(other);
  ASSERT_TRUE(written.ok()) << written.error().one_line();
  auto rows = database().query(db::Statement::raw("SELECT count(*) AS n FROM \"t\""));
  ASSERT_TRUE(rows.ok());
  EXPECT_EQ(*rows->front().get<int64_t>(db::Iden("n")), 2);
}

TEST_P(Connection, UnknownSchemeFailsToConnect) {
  auto refused = db::Database::connect("redis://127.0.0.1/0");
  ASSERT_FALSE(refused.ok());
  EXPECT_TRUE(refused.error().has_kind(db::kDatabaseError));
  EXPECT_TRUE(refused.error().one_line().starts_with(
      "Connection Error: unsupported database URL scheme \"redis\""));
}

// Whether a shared object whose path ends with `suffix` is loaded into this process.
bool loaded(std::string_view suffix) {
  return dl_iterate_phdr(
             [](dl_phdr_info* info, size_t, void* wanted) {
               const auto& name = *static_cast<std::string_view*>(wanted);
               return std::string_view(info->dlpi_name).ends_with(name) ? 1 : 0;
             },
             &suffix) != 0;
}

// The PostgreSQL and MySQL clients come with the database-server module, which the first
// database on a server loads: a process that only opens SQLite files never loads them.
// Each case runs in a process of its own (the fixture has opened this case's database).
TEST_P(Connection, ServerClientsAreLoadedOnlyForADatabaseOnAServer) {
  const bool server = backend() != db::Backend::Sqlite;
  for (std::string_view library : {"/note-app-db-server.so", "/libpq.so.5", "/libmariadb.so.3",
                                   "/libsoci_postgresql.so.4.0", "/libsoci_mysql.so.4.0"}) {
    EXPECT_EQ(loaded(library), server) << library;
  }
}

KIV_BACKEND_SUITE(Connection);

}  // namespace
}  // namespace kiv_test
