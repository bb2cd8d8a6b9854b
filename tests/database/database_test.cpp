// The server's database at start-up: migrations on a fresh file, a second start, and a
// database that records a migration this build does not know.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <regex>

#include "db/database.hpp"
#include "tests/support/app_process.hpp"

namespace fs = std::filesystem;
using kiv_test::AppProcess;

namespace {

size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

std::string url_of(const AppProcess& app) {
  return "sqlite://" + (app.home() / "Documents/kivora/kivora-note.db").string() + "?mode=rwc";
}

std::vector<std::string> applied(const AppProcess& app) {
  auto db = db::Database::connect(url_of(app));
  std::vector<std::string> out;
  auto rows =
      db->query(db::Statement{"SELECT version, applied_at FROM seaql_migrations ORDER BY version", {}})
          .value();
  for (const auto& row : rows) {
    out.push_back(row.get<std::string>(db::Iden("version")).value() + "@" +
                  std::to_string(row.get<int64_t>(db::Iden("applied_at")).value()));
  }
  return out;
}

TEST(DatabaseStartTest, TenMigrationsThenNothingPending) {
  AppProcess app;
  ASSERT_TRUE(app.start_httpd()) << app.server_err();
  auto first = app.stop(SIGTERM);
  EXPECT_EQ(first.exit_code, 0);
  EXPECT_EQ(count(first.out, "Applying migration '"), 10u) << first.out;
  EXPECT_EQ(count(first.out, "' has been applied"), 10u);
  auto recorded = applied(app);
  ASSERT_EQ(recorded.size(), 10u);

  ASSERT_TRUE(app.start_httpd()) << app.server_err();
  auto second = app.stop(SIGTERM);
  EXPECT_EQ(count(second.out, "No pending migrations"), 1u) << second.out;
  EXPECT_EQ(count(second.out, "Applying migration '"), 0u);
  EXPECT_EQ(applied(app), recorded);
}

// The database holds password hashes: the file the server creates is its owner's alone,
// whatever the umask would allow.
TEST(DatabaseStartTest, CreatedDatabaseFileIsReadableByItsOwnerAlone) {
  const mode_t previous = ::umask(022);
  AppProcess app;
  ASSERT_TRUE(app.start_httpd()) << app.server_err();
  app.stop(SIGTERM);
  ::umask(previous);
  const fs::path file = app.home() / "Documents/kivora/kivora-note.db";
  ASSERT_TRUE(fs::exists(file));
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
}

TEST(DatabaseStartTest, UnknownRecordedVersionStopsTheStart) {
  AppProcess app;
  ASSERT_TRUE(app.start_httpd()) << app.server_err();
  app.stop(SIGTERM);
  {
    auto db = db::Database::connect(url_of(app));
    ASSERT_TRUE(db->execute(db::Statement{
                    "INSERT INTO seaql_migrations (version, applied_at) VALUES (?, ?)",
                    {db::Value(std::string("m99990101_000000_from_the_future")),
                     db::Value(int64_t{1})}})
                    .ok());
  }
  auto r = app.run({"httpd"});
  EXPECT_EQ(r.exit_code, 101);
  EXPECT_NE(r.err.find("migrate database failed: "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("Migration file of version 'm99990101_000000_from_the_future' is missing, "
                       "this migration has been applied but its file is missing"),
            std::string::npos)
      << r.err;
}

TEST(DatabaseStartTest, UnknownSchemeStopsTheStart) {
  AppProcess app;
  app.set_env("KIVORA_DATABASE_URL", "oracle://db.example/notes");
  auto r = app.run({"httpd"});
  EXPECT_EQ(r.exit_code, 101);
  EXPECT_NE(r.err.find("oracle"), std::string::npos) << r.err;
}

}  // namespace
