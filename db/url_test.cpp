#include "db/url.hpp"

#include <gtest/gtest.h>

#include "db/error.hpp"

namespace db {
namespace {

struct UrlCase {
  const char* url;
  Backend backend;
  const char* parameters;
};

class UrlConversion : public testing::TestWithParam<UrlCase> {};

TEST_P(UrlConversion, GivesQuotedDriverParameters) {
  const UrlCase& c = GetParam();
  auto target = parse_url(c.url);
  ASSERT_TRUE(target.ok()) << target.error().one_line();
  EXPECT_EQ(target->backend, c.backend);
  EXPECT_EQ(target->parameters, c.parameters);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UrlConversion,
    testing::Values(
        // The default URL form maps to an SQLite URI filename, query kept.
        UrlCase{"sqlite:///home/a/Documents/kivora/kivora-note.db?mode=rwc&cache=shared",
                Backend::Sqlite,
                R"(db="file:///home/a/Documents/kivora/kivora-note.db?mode=rwc&cache=shared")"},
        UrlCase{"sqlite://notes.db", Backend::Sqlite, R"(db="file:notes.db")"},
        UrlCase{"SQLite://notes.db", Backend::Sqlite, R"(db="file:notes.db")"},
        // Characters that end or break a URI filename or SOCI's text are escaped.
        UrlCase{"sqlite:///my docs/50% #1 \"x\".db?mode=ro", Backend::Sqlite,
                R"(db="file:///my%20docs/50%25%20%231%20%22x%22.db?mode=ro")"},
        // PostgreSQL gets libpq's URI form, every part percent-encoded.
        UrlCase{"postgres://kiv:secret@127.0.0.1:5432/notes", Backend::Postgres,
                "postgresql://kiv:secret@127.0.0.1:5432/notes?client_encoding=UTF8"},
        UrlCase{"postgresql://kiv@db.local/notes?sslmode=disable", Backend::Postgres,
                "postgresql://kiv@db.local/notes?sslmode=disable&client_encoding=UTF8"},
        UrlCase{"postgres://[::1]:6000/?client_encoding=LATIN1", Backend::Postgres,
                "postgresql://[::1]:6000/?client_encoding=LATIN1"},
        UrlCase{"postgres://%2Fvar%2Frun%2Fpostgresql/d", Backend::Postgres,
                "postgresql://%2Fvar%2Frun%2Fpostgresql/d?client_encoding=UTF8"},
        // A password with blanks, quotes, backslashes and parameter text stays one value.
        UrlCase{"postgres://u:p%20a'ss%22w%5Cd=x%20host=evil@h/d", Backend::Postgres,
                "postgresql://u:p%20a%27ss%22w%5Cd%3Dx%20host%3Devil@h/d?client_encoding=UTF8"},
        UrlCase{"postgres://u:x%20singlerows=true@h/d?application_name=a%26b%3Dc",
                Backend::Postgres,
                "postgresql://u:x%20singlerows%3Dtrue@h/d?application_name=a%26b%3Dc&"
                "client_encoding=UTF8"},
        UrlCase{"postgres://u:@h/d", Backend::Postgres, "postgresql://u:@h/d?client_encoding=UTF8"},
        UrlCase{"mysql://root:pw@127.0.0.1:3306/notes", Backend::MySql,
                "host='127.0.0.1' port='3306' db='notes' user='root' password='pw' "
                "charset='utf8mb4'"},
        UrlCase{"mysql://root@localhost/?charset=latin1", Backend::MySql,
                "host='localhost' user='root' charset='latin1'"},
        UrlCase{"mysql://u:a%27b%5C%20c=d@h/notes%20db", Backend::MySql,
                R"(host='h' db='notes db' user='u' password='a\'b\\ c=d' charset='utf8mb4')"}));

// Readers open the writer's file, never create it, and take a cache of their own
// whatever the URL asks (SQLite keeps the last of a repeated URI parameter); files that
// may not be written and in-memory databases get none.
TEST(SqliteReaderTarget, SameFileWithoutCreationAndWithAPrivateCache) {
  struct Case {
    const char* url;
    bool writable;
    const char* reader;  // "" for none
  } cases[] = {
      {"sqlite:///d/k.db?mode=rwc&cache=shared", true,
       R"(db="file:///d/k.db?mode=rwc&cache=shared&mode=rw&cache=private")"},
      {"sqlite://notes.db", true, R"(db="file:notes.db?mode=rw&cache=private")"},
      {"sqlite:///my docs/x.db?mode=rw", true,
       R"(db="file:///my%20docs/x.db?mode=rw&mode=rw&cache=private")"},
      {"sqlite:///d/k.db?mode=ro", false, ""},
      {"sqlite://:memory:", false, ""},
      {"sqlite://k.db?mode=memory&cache=shared", false, ""},
  };
  for (const Case& c : cases) {
    auto target = parse_url(c.url);
    ASSERT_TRUE(target.ok()) << c.url << ": " << target.error().one_line();
    EXPECT_EQ(target->sqlite_writable, c.writable) << c.url;
    EXPECT_EQ(target->sqlite_reader_parameters, c.reader) << c.url;
  }
}

struct BadUrlCase {
  const char* url;
  const char* message;
};

class BadUrl : public testing::TestWithParam<BadUrlCase> {};

TEST_P(BadUrl, FailsAsConnectionErrorWithoutEchoingTheUrl) {
  const BadUrlCase& c = GetParam();
  auto target = parse_url(c.url);
  ASSERT_FALSE(target.ok());
  EXPECT_EQ(target.error().one_line(), c.message);
  EXPECT_EQ(target.error().one_line().find("hunter2"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BadUrl,
    testing::Values(
        BadUrlCase{"redis://u:hunter2@h/0",
                   "Connection Error: unsupported database URL scheme \"redis\" (expected "
                   "sqlite, postgres, postgresql or mysql)"},
        BadUrlCase{"notes.db",
                   "Connection Error: invalid database URL: no scheme (expected sqlite://, "
                   "postgres://, postgresql:// or mysql://)"},
        BadUrlCase{"sqlite://", "Connection Error: the SQLite database URL names no file"},
        BadUrlCase{"sqlite://?mode=rwc", "Connection Error: the SQLite database URL names no file"},
        BadUrlCase{"postgres://u:hunter2@h:port/d",
                   "Connection Error: invalid database URL: the port is not a number"},
        BadUrlCase{"postgres://u:hunter2@h/d/e",
                   "Connection Error: invalid database URL: the path names more than a database"},
        BadUrlCase{"mysql://u:hunter2@h/d?a%20b=1",
                   "Connection Error: invalid database URL: a query parameter name is not a plain "
                   "word"}));

TEST(BadUrl, UnparsableServerUrlDoesNotEchoThePassword) {
  auto target = parse_url("postgres://u:hunter2 x@h/d");
  ASSERT_FALSE(target.ok());
  EXPECT_TRUE(target.error().one_line().starts_with("Connection Error: invalid database URL: "));
  EXPECT_EQ(target.error().one_line().find("hunter2"), std::string::npos);
  EXPECT_TRUE(target.error().has_kind(kDatabaseError));
}

}  // namespace
}  // namespace db
