#pragma once
// Inside the data layer: one back-end connection of the pool. Not for use elsewhere;
// callers go through `db::Database`.

#include <soci/soci.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "base/error.hpp"
#include "db/database.hpp"
#include "db/statement.hpp"
#include "db/url.hpp"

namespace db::detail {

// Wraps a session of the SOCI pool, opening it when first used.
class Connection {
 public:
  virtual ~Connection() = default;

  // Opens the session unless it is open. Errors are connection errors.
  base::Status ensure_open();
  // Runs one statement. `want_rows` selects the error class (query or execution).
  virtual base::Result<ResultSet> run(const Statement& statement, bool want_rows) = 0;

  base::Status begin();
  base::Status commit();
  base::Status rollback();

 protected:
  Connection(soci::session& session, const soci::backend_factory& factory,
             const ConnectTarget& target)
      : session_(session), factory_(factory), target_(target) {}
  // Back-end set-up of a newly opened session.
  virtual base::Status on_open() { return {}; }

  soci::session& session_;

 private:
  base::Status transaction_step(std::string_view sql, void (soci::session::*step)());

  const soci::backend_factory& factory_;
  const ConnectTarget& target_;
  bool open_ = false;
};

// SQLite statements run through the sqlite3 API on the session's handle: SOCI types
// SQLite result columns by their declared type and reads "integer" columns as 32-bit
// numbers, while a cell's own storage class is what strict reads need.
std::unique_ptr<Connection> make_sqlite_connection(soci::session& session,
                                                   const ConnectTarget& target);
// PostgreSQL and MySQL statements run through SOCI with dynamic rows.
std::unique_ptr<Connection> make_server_connection(soci::session& session,
                                                   const ConnectTarget& target);

// Writes the INFO line of one statement: its text, the time it took and, when known,
// the rows it returned or changed.
void log_statement(std::string_view sql, std::chrono::nanoseconds elapsed,
                   std::string_view count_name = {}, uint64_t count = 0);

// The message of a SOCI error without the context SOCI adds, which can quote bound
// values ("while executing ... with :p1=...").
std::string soci_message(const soci::soci_error& e);

}  // namespace db::detail
