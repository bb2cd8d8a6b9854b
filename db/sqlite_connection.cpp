// SQLite statements through the sqlite3 API, on the handle of a SOCI session.
#include <fcntl.h>
#include <fmt/format.h>
#include <soci/sqlite3/soci-sqlite3.h>
#include <unistd.h>

#include <cctype>
#include <cstring>

#include "db/connection.hpp"
#include "db/error.hpp"
#include "db/statement_cache.hpp"
#include "logging/log.hpp"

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
    // The statement runs to its end, and is reset and its bindings cleared, before the
    // value goes away.
    int operator()(const std::string& s) const {
      return sqlite3_bind_text64(stmt, index, s.data(), s.size(), SQLITE_STATIC, SQLITE_UTF8);
    }
  };
  return std::visit(Binder{stmt, index}, value.storage());
}

// A prepared statement kept by the connection.
struct Prepared {
  StatementHandle stmt;
  // The column names of its last result, shared by the rows of each result. SQLite
  // prepares a statement again by itself when the schema changed, and `SELECT *` may
  // then name other columns: the names are compared on each run.
  std::shared_ptr<std::vector<std::string>> names;
  // Changes nothing and is a query: a read connection may run it.
  bool reads_only = false;
};

// The column names of the statement's current result, reusing `cached` when they are
// the same.
std::shared_ptr<std::vector<std::string>> column_names(
    sqlite3_stmt* stmt, std::shared_ptr<std::vector<std::string>>& cached) {
  const int columns = sqlite3_column_count(stmt);
  bool same = cached && cached->size() == static_cast<size_t>(columns);
  for (int i = 0; same && i < columns; ++i) {
    same = (*cached)[static_cast<size_t>(i)] == sqlite3_column_name(stmt, i);
  }
  if (!same) {
    auto names = std::make_shared<std::vector<std::string>>();
    names->reserve(static_cast<size_t>(columns));
    for (int i = 0; i < columns; ++i) names->emplace_back(sqlite3_column_name(stmt, i));
    cached = std::move(names);
  }
  return cached;
}

// Leaves a statement as a fresh one when the run ends, however it ends: a statement
// that is not reset keeps its read transaction open (a reader would go on seeing an
// old snapshot, a writer would block checkpoints), and its bindings point at values
// that are about to go.
struct ResetOnExit {
  sqlite3_stmt* stmt;
  ~ResetOnExit() {
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
  }
};

class SqliteConnection final : public Connection {
 public:
  SqliteConnection(soci::session& session, const ConnectTarget& target, SqliteRole role)
      : Connection(session, *soci::factory_sqlite3(), target), role_(role) {}
  ~SqliteConnection() override { forget_statements(); }

  base::Result<ResultSet> run_statement(const Statement& statement, bool want_rows) override {
    const ErrorKind kind = want_rows ? ErrorKind::Query : ErrorKind::Execution;
    Prepared* prepared = KIV_TRY(prepare(statement.sql, kind));
    ResultSet out;
    if (prepared == nullptr) return out;  // only blanks or comments
    sqlite3_stmt* stmt = prepared->stmt.get();
    ResetOnExit reset{stmt};
    if (sqlite3_bind_parameter_count(stmt) != static_cast<int>(statement.values.size())) {
      return error(kind, fmt::format("the statement has {} placeholders for {} values",
                                     sqlite3_bind_parameter_count(stmt), statement.values.size()));
    }
    for (size_t i = 0; i < statement.values.size(); ++i) {
      if (bind(stmt, static_cast<int>(i) + 1, statement.values[i]) != SQLITE_OK) return fail(kind);
    }

    // Changes of this statement alone: sqlite3_changes keeps the count of the last
    // INSERT, UPDATE or DELETE, also after a statement of another kind.
    const sqlite3_int64 changes_before = sqlite3_total_changes64(handle());
    std::shared_ptr<std::vector<std::string>> names;
    for (;;) {
      const int rc = sqlite3_step(stmt);
      if (rc == SQLITE_DONE) break;
      if (rc != SQLITE_ROW) return fail(kind);
      if (!want_rows) continue;
      if (!names) names = column_names(stmt, prepared->names);
      const int columns = static_cast<int>(names->size());
      std::vector<Value> cells;
      cells.reserve(names->size());
      for (int i = 0; i < columns; ++i) {
        switch (sqlite3_column_type(stmt, i)) {
          case SQLITE_NULL:
            cells.emplace_back();
            break;
          case SQLITE_INTEGER:
            cells.emplace_back(static_cast<int64_t>(sqlite3_column_int64(stmt, i)));
            break;
          case SQLITE_FLOAT:
            cells.emplace_back(sqlite3_column_double(stmt, i));
            break;
          case SQLITE_TEXT: {
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, i));
            cells.emplace_back(std::string(text, static_cast<size_t>(sqlite3_column_bytes(stmt, i))));
            break;
          }
          default:
            return error(
                ErrorKind::Type,
                fmt::format("column \"{}\" holds a blob, which no record reads",
                            (*names)[static_cast<size_t>(i)]));
        }
      }
      out.rows.emplace_back(names, std::move(cells));
    }
    out.affected = static_cast<uint64_t>(sqlite3_total_changes64(handle()) - changes_before);
    return out;
  }

  bool reads_only(const Statement& statement) override {
    if (role_ != SqliteRole::Reader) return false;
    auto prepared = prepare(statement.sql, ErrorKind::Query);
    // A text that does not prepare is left to the writer, which reports why.
    return prepared.ok() && *prepared != nullptr && (*prepared)->reads_only;
  }

 protected:
  // The database holds password hashes: a file that opening would create is made here
  // first, readable by its owner alone. SQLite gives its -journal, -wal and -shm files
  // the mode of the database file. An existing file keeps its mode; one that cannot be
  // made here is left to SQLite, which reports why.
  base::Status before_open() override {
    const ConnectTarget& t = target();
    if (role_ != SqliteRole::Writer || t.sqlite_file.empty() || !t.sqlite_may_create) return {};
    const int fd = ::open(t.sqlite_file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) ::close(fd);
    return {};
  }

  base::Status on_open() override {
    statements_.clear();
    // SQLite reads a double-quoted name that matches no column as a string literal, so
    // a misspelt column would select a constant. Quoted names must be names.
    if (sqlite3_db_config(handle(), SQLITE_DBCONFIG_DQS_DML, 0, nullptr) != SQLITE_OK ||
        sqlite3_db_config(handle(), SQLITE_DBCONFIG_DQS_DDL, 0, nullptr) != SQLITE_OK ||
        // Another connection (a reader in a checkpoint, the sqlite3 shell, a backup) may
        // hold the file's lock for a moment: wait for it rather than fail at once with
        // "database is locked".
        sqlite3_busy_timeout(handle(), Database::kSqliteBusyTimeoutMs) != SQLITE_OK) {
      return error(ErrorKind::Connection, sqlite3_errmsg(handle()));
    }
    switch (role_) {
      case SqliteRole::Writer:
        // Write-ahead logging lets the read connections read while this one writes. The
        // mode is kept in the file; a file that cannot take it (read-only, or on a file
        // system without shared memory) keeps its journal and its readers wait on locks.
        if (target().sqlite_writable) {
          base::Status wal = run_setup("PRAGMA journal_mode = WAL");
          if (!wal.ok()) {
            KIV_WARN("db", "the SQLite database keeps its journal mode: {}",
                     wal.error().one_line());
          }
        }
        return {};
      case SqliteRole::Reader:
        // A statement that should have gone to the writer fails instead of writing
        // beside it.
        return run_setup("PRAGMA query_only = 1");
    }
    return {};
  }

  void forget_statements() override { statements_.clear(); }

 private:
  sqlite3* handle() const {
    return static_cast<soci::sqlite3_session_backend*>(session_.get_backend())->conn_;
  }

  base::Error fail(ErrorKind kind) const { return error(kind, sqlite3_errmsg(handle())); }

  // The cached statement of `sql`, prepared and cached when it is not yet; null for a
  // text of blanks and comments alone.
  base::Result<Prepared*> prepare(const std::string& sql, ErrorKind kind) {
    if (Prepared* cached = statements_.find(sql)) return cached;
    sqlite3_stmt* raw = nullptr;
    const char* tail = nullptr;
    if (sqlite3_prepare_v3(handle(), sql.data(), static_cast<int>(sql.size()),
                           SQLITE_PREPARE_PERSISTENT, &raw, &tail) != SQLITE_OK) {
      return fail(kind);
    }
    StatementHandle stmt(raw);
    if (!stmt) return static_cast<Prepared*>(nullptr);
    if (!only_blank(tail, sql.data() + sql.size())) {
      return error(kind, "a statement text holds more than one statement");
    }
    const bool reads_only = sqlite3_stmt_readonly(stmt.get()) != 0 && is_query_text(sql);
    return statements_.insert(sql, Prepared{std::move(stmt), nullptr, reads_only}).first;
  }

  SqliteRole role_;
  StatementCache<Prepared> statements_;
};

}  // namespace

bool is_query_text(std::string_view sql) {
  size_t i = 0;
  while (i < sql.size() && (std::isspace(static_cast<unsigned char>(sql[i])) || sql[i] == '(')) ++i;
  auto keyword = [&](std::string_view word) {
    if (sql.size() - i < word.size()) return false;
    for (size_t k = 0; k < word.size(); ++k) {
      if (std::toupper(static_cast<unsigned char>(sql[i + k])) != word[k]) return false;
    }
    return sql.size() - i == word.size() ||
           !std::isalnum(static_cast<unsigned char>(sql[i + word.size()]));
  };
  return keyword("SELECT") || keyword("WITH");
}

std::unique_ptr<Connection> make_sqlite_connection(soci::session& session,
                                                   const ConnectTarget& target, SqliteRole role) {
  return std::make_unique<SqliteConnection>(session, target, role);
}

}  // namespace db::detail
