// Connecting by URL on every back end: accounts whose passwords are awkward, refused
// credentials, SQLite's URI options.
#include <filesystem>
#include <string>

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

TEST_P(Connection, UnknownSchemeFailsToConnect) {
  auto refused = db::Database::connect("redis://127.0.0.1/0");
  ASSERT_FALSE(refused.ok());
  EXPECT_TRUE(refused.error().has_kind(db::kDatabaseError));
  EXPECT_TRUE(refused.error().one_line().starts_with(
      "Connection Error: unsupported database URL scheme \"redis\""));
}

KIV_BACKEND_SUITE(Connection);

}  // namespace
}  // namespace kiv_test
