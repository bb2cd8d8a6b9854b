#pragma once
// The fixture of the cross-back-end suite: every test runs once per back end on a
// database of its own. SQLite always runs (a file in a temporary folder); PostgreSQL and
// MySQL run when KIV_TEST_PG_URL / KIV_TEST_MYSQL_URL name a server account that may
// create databases (scripts/test-servers start such servers), and skip otherwise.

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "db/database.hpp"

namespace kiv_test {

// The log lines written since the last `clear_log` (logging installed at INFO).
std::string captured_log();
void clear_log();

// A database made for one test and dropped after it.
class BackendTest : public testing::TestWithParam<db::Backend> {
 protected:
  void SetUp() override;
  void TearDown() override;

  db::Backend backend() const { return GetParam(); }
  // The URL of this test's database.
  const std::string& url() const { return url_; }
  // The connection to this test's database (opened in SetUp).
  db::Database& database() { return *database_; }
  // A connection to the server's administration database (not for SQLite).
  db::Database& admin() { return *admin_; }
  // `url()` with other credentials (PostgreSQL and MySQL).
  std::string url_with_credentials(std::string_view user, std::string_view password) const;
  // Connects to the database and applies the migrations.
  void migrate();
  // The database's name on the server.
  const std::string& database_name() const { return name_; }

  // Runs raw SQL and fails the test on error.
  void exec(const std::string& sql);

 private:
  std::string url_;
  std::string name_;
  std::filesystem::path folder_;
  std::optional<db::Database> admin_;
  std::optional<db::Database> database_;
};

// A fresh lower-case name with `prefix`.
std::string unique_name(std::string_view prefix);

std::string backend_test_name(const testing::TestParamInfo<db::Backend>& info);

}  // namespace kiv_test

#define KIV_BACKEND_SUITE(Suite)                                                       \
  INSTANTIATE_TEST_SUITE_P(                                                            \
      Backends, Suite,                                                                 \
      testing::Values(db::Backend::Sqlite, db::Backend::Postgres, db::Backend::MySql), \
      kiv_test::backend_test_name)
