// SQLite statements through the sqlite3 API, on the handle of a SOCI session.
#include <fcntl.h>
#include <fmt/format.h>
#include <soci/sqlite3/soci-sqlite3.h>
#include <unistd.h>

#include <cctype>

#include "db/connection.hpp"
#include "db/error.hpp"

namespace db::detail {
namespace {

using namespace sqlite_api;  // SOCI includes sqlite3.h inside this namespace

struct StatementCloser {
  void operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }
};
using StatementHandle = std::unique_ptr<sqlite3_stmt, StatementCloser>;

bool only_blank(const char* text, const char* end) {
  for (; text < end; ++text) {
    if (!std::isspace(static_cast<unsigned char>(*text)) && *text != ';') return false;
  }
  return true;
}

int bind(sqlite3_stmt* stmt, int index, const Value& value) {
  struct Binder {
    sqlite3_stmt* stmt;
    int index;
    int operator()(std::monostate) const { return sqlite3_bind_null(stmt, index); }
    int operator()(int64_t n) const { return sqlite3_bind_int64(stmt, index, n); }
    int operator()(double d) const { return sqlite3_bind_double(stmt, index, d); }
    // The statement runs to its end before the value goes away.
    int operator()(const std::string& s) const {
      return sqlite3_bind_text64(stmt, index, s.data(), s.size(), SQLITE_STATIC, SQLITE_UTF8);
    }
  };
  return std::visit(Binder{stmt, index}, value.storage());
}

class SqliteConnection final : public Connection {
 public:
  SqliteConnection(soci::session& session, const ConnectTarget& target)
      : Connection(session, *soci::factory_sqlite3(), target) {}

  base::Result<ResultSet> run_statement(const Statement& statement, bool want_rows) override {
    const ErrorKind kind = want_rows ? ErrorKind::Query : ErrorKind::Execution;
    sqlite3* handle = static_cast<soci::sqlite3_session_backend*>(session_.get_backend())->conn_;
    auto fail = [&] { return error(kind, sqlite3_errmsg(handle)); };

    sqlite3_stmt* raw = nullptr;
    const char* tail = nullptr;
    const std::string& sql = statement.sql;
    if (sqlite3_prepare_v2(handle, sql.data(), static_cast<int>(sql.size()), &raw, &tail) !=
        SQLITE_OK) {
      return fail();
    }
    StatementHandle stmt(raw);
    ResultSet out;
    if (!stmt) return out;  // only blanks or comments
    if (!only_blank(tail, sql.data() + sql.size())) {
      return error(kind, "a statement text holds more than one statement");
    }
    if (sqlite3_bind_parameter_count(stmt.get()) != static_cast<int>(statement.values.size())) {
      return error(kind,
                   fmt::format("the statement has {} placeholders for {} values",
                               sqlite3_bind_parameter_count(stmt.get()), statement.values.size()));
    }
    for (size_t i = 0; i < statement.values.size(); ++i) {
      if (bind(stmt.get(), static_cast<int>(i) + 1, statement.values[i]) != SQLITE_OK) {
        return fail();
      }
    }

    const int columns = sqlite3_column_count(stmt.get());
    std::shared_ptr<std::vector<std::string>> names;
    if (want_rows) {
      names = std::make_shared<std::vector<std::string>>();
      for (int i = 0; i < columns; ++i) names->emplace_back(sqlite3_column_name(stmt.get(), i));
    }
    // Changes of this statement alone: sqlite3_changes keeps the count of the last
    // INSERT, UPDATE or DELETE, also after a statement of another kind.
    const sqlite3_int64 changes_before = sqlite3_total_changes64(handle);
    for (;;) {
      const int rc = sqlite3_step(stmt.get());
      if (rc == SQLITE_DONE) break;
      if (rc != SQLITE_ROW) return fail();
      if (!want_rows) continue;
      std::vector<Value> cells;
      cells.reserve(columns);
      for (int i = 0; i < columns; ++i) {
        switch (sqlite3_column_type(stmt.get(), i)) {
          case SQLITE_NULL:
            cells.emplace_back();
            break;
          case SQLITE_INTEGER:
            cells.emplace_back(static_cast<int64_t>(sqlite3_column_int64(stmt.get(), i)));
            break;
          case SQLITE_FLOAT:
            cells.emplace_back(sqlite3_column_double(stmt.get(), i));
            break;
          case SQLITE_TEXT: {
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt.get(), i));
            cells.emplace_back(std::string(text, sqlite3_column_bytes(stmt.get(), i)));
            break;
          }
          default:
            return error(
                ErrorKind::Type,
                fmt::format("column \"{}\" holds a blob, which no record reads", (*names)[i]));
        }
      }
      out.rows.emplace_back(names, std::move(cells));
    }
    out.affected = static_cast<uint64_t>(sqlite3_total_changes64(handle) - changes_before);
    return out;
  }

 protected:
  // The database holds password hashes: a file that opening would create is made here
  // first, readable by its owner alone. SQLite gives its -journal, -wal and -shm files
  // the mode of the database file. An existing file keeps its mode; one that cannot be
  // made here is left to SQLite, which reports why.
  base::Status before_open() override {
    const ConnectTarget& t = target();
    if (t.sqlite_file.empty() || !t.sqlite_may_create) return {};
    const int fd = ::open(t.sqlite_file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) ::close(fd);
    return {};
  }

  base::Status on_open() override {
    sqlite3* handle = static_cast<soci::sqlite3_session_backend*>(session_.get_backend())->conn_;
    // SQLite reads a double-quoted name that matches no column as a string literal, so
    // a misspelt column would select a constant. Quoted names must be names.
    if (sqlite3_db_config(handle, SQLITE_DBCONFIG_DQS_DML, 0, nullptr) != SQLITE_OK ||
        sqlite3_db_config(handle, SQLITE_DBCONFIG_DQS_DDL, 0, nullptr) != SQLITE_OK ||
        // Another process (the sqlite3 shell, a backup) may hold the file's lock for a
        // moment: wait for it rather than fail at once with "database is locked".
        sqlite3_busy_timeout(handle, Database::kSqliteBusyTimeoutMs) != SQLITE_OK) {
      return error(ErrorKind::Connection, sqlite3_errmsg(handle));
    }
    return {};
  }
};

}  // namespace

std::unique_ptr<Connection> make_sqlite_connection(soci::session& session,
                                                   const ConnectTarget& target) {
  return std::make_unique<SqliteConnection>(session, target);
}

}  // namespace db::detail
