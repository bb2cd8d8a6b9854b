#pragma once
// Inside the data layer: one back-end connection of the pool. Not for use elsewhere;
// callers go through `db::Database`.

#include <soci/soci.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "db/database.hpp"
#include "db/statement.hpp"
#include "db/url.hpp"

namespace db::detail {

// Wraps a session of the SOCI pool, opening it when first used and again when the
// server has dropped it. A server can drop a connection at any time (a restart, an idle
// timeout): a connection found broken is closed and reopened when it is next leased,
// never in the middle of a transaction, so statements of one transaction never run on
// two sessions.
class Connection {
 public:
  virtual ~Connection() = default;

  // Opens the session unless it is open and sound. Called when the connection is
  // leased, outside any transaction. Errors are connection errors.
  base::Status ensure_open();
  // Runs one statement. `want_rows` selects the error class (query or execution). A
  // failure that lost the link to the server is a connection error and marks the
  // connection for reopening; a failure inside a transaction makes it refuse to commit.
  base::Result<ResultSet> run(const Statement& statement, bool want_rows);

  // Opens a transaction, or a savepoint inside the open one.
  base::Status begin();
  // Commits the innermost level (COMMIT, or RELEASE of the savepoint). A level in which
  // a statement failed is rolled back instead and the commit fails, on every back end:
  // PostgreSQL would turn that COMMIT into a silent ROLLBACK, SQLite and MySQL would
  // store the statements around the failed one.
  base::Status commit();
  // Rolls the innermost level back (ROLLBACK, or ROLLBACK TO the savepoint).
  base::Status rollback();

  // Whether this connection may run `statement` because it only reads: true only on the
  // read connections of an SQLite database, for statements that change nothing (which
  // it prepares to tell, so the statement is then cached).
  virtual bool reads_only(const Statement& /*statement*/) { return false; }

 protected:
  Connection(soci::session& session, const soci::backend_factory& factory,
             const ConnectTarget& target)
      : session_(session), factory_(factory), target_(target) {}

  // Set-up before the session opens (SQLite creates its file here).
  virtual base::Status before_open() { return {}; }
  // Drops the prepared statements kept for the session, before it closes: they die with
  // it (a server's) or would keep it from closing (SQLite's).
  virtual void forget_statements() {}
  // Back-end set-up of a newly opened session.
  virtual base::Status on_open() { return {}; }
  // Runs one statement on the open session.
  virtual base::Result<ResultSet> run_statement(const Statement& statement, bool want_rows) = 0;
  // Whether the link to the server is gone, judged without a round trip.
  virtual bool link_lost() const { return false; }
  // COMMIT of the outermost level; SOCI errors may be thrown.
  virtual base::Status commit_session() {
    session_.commit();
    return {};
  }

  const ConnectTarget& target() const { return target_; }
  // Runs and logs a statement of the session's set-up; a failure is a connection error.
  base::Status run_setup(std::string_view sql);

  soci::session& session_;

 private:
  base::Status transaction_step(std::string_view sql, const std::function<base::Status()>& step);
  base::Status savepoint_step(std::string_view verb, size_t level);
  void close();

  const soci::backend_factory& factory_;
  const ConnectTarget& target_;
  bool open_ = false;
  bool broken_ = false;
  // One entry per open level (the transaction, then its savepoints): the first failure
  // of a statement at that level.
  std::vector<std::optional<base::Error>> levels_;
};

// What an SQLite connection is for. The writer runs every statement that may write and
// every transaction, and puts the file into WAL mode; a reader runs queries outside
// transactions, refuses to write, and opens the file with a cache of its own.
enum class SqliteRole { Writer, Reader };

// SQLite statements run through the sqlite3 API on the session's handle: SOCI types
// SQLite result columns by their declared type and reads "integer" columns as 32-bit
// numbers, while a cell's own storage class is what strict reads need. Prepared
// statements are cached per connection.
std::unique_ptr<Connection> make_sqlite_connection(soci::session& session,
                                                   const ConnectTarget& target, SqliteRole role);
// Whether an SQLite statement text is a query that a reader may run: it begins with
// SELECT or WITH. A PRAGMA or ATTACH that writes nothing still changes the connection it
// runs on, and a PRAGMA that changes the journal mode needs the readers closed. (A
// reader also asks SQLite whether the prepared statement writes.)
bool is_query_text(std::string_view sql);
// PostgreSQL statements run through libpq as prepared statements cached per connection,
// so that a statement run again costs one round trip; MySQL statements run through SOCI
// with dynamic rows.
std::unique_ptr<Connection> make_server_connection(soci::session& session,
                                                   const ConnectTarget& target);

// Writes the INFO line of one statement: its text, the time it took and, when known,
// the rows it returned or changed.
void log_statement(std::string_view sql, std::chrono::nanoseconds elapsed,
                   std::string_view count_name = {}, uint64_t count = 0);

// A driver's error text as one line for replies and logs: without the context SOCI
// adds (it can quote bound values), without SOCI's "Cannot execute query. Fatal
// error." preambles, without PostgreSQL's severity word and its DETAIL, HINT and
// position lines (DETAIL quotes the values of a conflicting key), remaining lines
// joined by blanks.
std::string driver_message(std::string_view text);
std::string soci_message(const soci::soci_error& e);

// Whether a socket has something to read or has been closed by its peer. On a
// connection that waits for our next statement either means the server has gone:
// servers send nothing unasked but a last notice before they hang up.
bool socket_readable_or_closed(int fd);

}  // namespace db::detail
