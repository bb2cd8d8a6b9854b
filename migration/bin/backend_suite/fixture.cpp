/*
 * Gives each test a database of its own and a readable copy of the log. A global test environment
 * sends log lines into one string guarded by a mutex, which tests read and clear between steps.
 * SetUp works out a URL, for a file in a new temporary folder or for a newly created server
 * database, connects to it and then empties the log, so a test starts with no lines from the
 * set-up. TearDown closes the test's connection before it removes the database or folder behind
 * it.
 */
#include "migration/bin/backend_suite/fixture.hpp"

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>
#include <cstdlib>
#include <mutex>
#include <random>

#include "logging/log.hpp"
#include "migration/migrator.hpp"

namespace kiv_test {
namespace {

std::mutex log_mutex;
std::string log_text;

// Adds no line break of its own: code that splits the text relies on the breaks that arrive inside
// `line`.
void capture(std::string_view line) {
  std::lock_guard lock(log_mutex);
  log_text.append(line);
}

// Logging is installed once per process, as the server does, with every INFO record.
class LogEnvironment : public testing::Environment {
 public:
  void SetUp() override {
    logging::install(logging::Filter::parse("info"));
    logging::set_sink_for_test(&capture);
  }
};

// The initialiser runs before main, so the environment is registered before the tests start.
// GoogleTest owns the object and deletes it.
[[maybe_unused]] testing::Environment* const kLogEnvironment =
    testing::AddGlobalTestEnvironment(new LogEnvironment);

const char* server_url(db::Backend backend) {
  switch (backend) {
    case db::Backend::Postgres:
      return std::getenv("KIV_TEST_PG_URL");
    case db::Backend::MySql:
      return std::getenv("KIV_TEST_MYSQL_URL");
    case db::Backend::Sqlite:
      break;
  }
  // SQLite ends here. An unset variable also gives null, which SetUp turns into a skip.
  return nullptr;
}

std::string with_path(std::string_view url, std::string_view database) {
  boost::urls::url u = *boost::urls::parse_uri(url);
  u.set_path("/" + std::string(database));
  return std::string(u.buffer());
}

// Quote characters inside `name` are not escaped; SetUp and TearDown pass only a fixed prefix
// followed by digits.
std::string quoted(db::Backend backend, std::string_view name) {
  return backend == db::Backend::MySql ? "`" + std::string(name) + "`"
                                       : "\"" + std::string(name) + "\"";
}

}  // namespace

std::string captured_log() {
  std::lock_guard lock(log_mutex);
  return log_text;
}

void clear_log() {
  std::lock_guard lock(log_mutex);
  log_text.clear();
}

std::string unique_name(std::string_view prefix) {
  std::random_device device;
  std::mt19937_64 gen(device());
  return std::string(prefix) + std::to_string(gen() % 1'000'000'000'000ULL);
}

std::string backend_test_name(const testing::TestParamInfo<db::Backend>& info) {
  switch (info.param) {
    case db::Backend::Sqlite:
      return "Sqlite";
    case db::Backend::Postgres:
      return "Postgres";
    case db::Backend::MySql:
      return "MySql";
  }
  return "Unknown";
}

void BackendTest::SetUp() {
  if (backend() == db::Backend::Sqlite) {
    folder_ = std::filesystem::temp_directory_path() / unique_name("kiv-db-test-");
    std::filesystem::create_directories(folder_);
    // mode=rwc lets the connect create the file, since only its folder exists so far.
    url_ = "sqlite://" + (folder_ / "kivora-note.db").string() + "?mode=rwc&cache=shared";
  } else {
    const char* server = server_url(backend());
    if (server == nullptr || *server == '\0') {
      // The skip returns from SetUp with `admin_` and `database_` empty. TearDown still runs,
      // hence its guards.
      GTEST_SKIP() << "no test server: set "
                   << (backend() == db::Backend::Postgres ? "KIV_TEST_PG_URL"
                                                          : "KIV_TEST_MYSQL_URL");
    }
    auto admin = db::Database::connect(server);
    ASSERT_TRUE(admin.ok()) << admin.error().one_line();
    admin_ = std::move(*admin);
    name_ = unique_name("kiv_t");
    auto made = admin_->execute(db::Statement::raw("CREATE DATABASE " + quoted(backend(), name_)));
    ASSERT_TRUE(made.ok()) << made.error().one_line();
    url_ = with_path(server, name_);
  }
  auto opened = db::Database::connect(url_);
  ASSERT_TRUE(opened.ok()) << opened.error().one_line();
  database_ = std::move(*opened);
  clear_log();
}

void BackendTest::TearDown() {
  database_.reset();  // the last copy closes the pool
  if (admin_ && !name_.empty()) {
    // PostgreSQL refuses to drop a database that still has sessions; FORCE ends them first.
    const std::string force = backend() == db::Backend::Postgres ? " WITH (FORCE)" : "";
    auto dropped =
        admin_->execute(db::Statement::raw("DROP DATABASE " + quoted(backend(), name_) + force));
    EXPECT_TRUE(dropped.ok()) << dropped.error().one_line();
  }
  admin_.reset();
  if (!folder_.empty()) std::filesystem::remove_all(folder_);
}

std::string BackendTest::url_with_credentials(std::string_view user,
                                              std::string_view password) const {
  boost::urls::url u = *boost::urls::parse_uri(url_);
  // The setters percent-encode reserved characters, so the password "p@s" is written as "p%40s".
  u.set_user(user);
  u.set_password(password);
  return std::string(u.buffer());
}

void BackendTest::migrate() {
  auto applied = migration::migrate(database());
  // A failed ASSERT leaves only this function; a caller that must stop as well has to check
  // HasFatalFailure().
  ASSERT_TRUE(applied.ok()) << applied.error().one_line();
}

void BackendTest::exec(const std::string& sql) {
  auto done = database().execute(db::Statement::raw(sql));
  ASSERT_TRUE(done.ok()) << sql << ": " << done.error().one_line();
}

}  // namespace kiv_test
