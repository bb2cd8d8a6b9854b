#pragma once
// The database connection of the system: a pool of back-end connections opened from a
// URL, and the statements that run on it.
//
// SQLite gets one connection that writes, so writes and transactions of all threads
// queue on it; a database file also gets `kSqliteReaders` read connections (in WAL
// mode), on which queries outside a transaction run beside the writer and see what it
// committed. An in-memory or read-only database keeps its one connection. PostgreSQL
// and MySQL get a pool of `kServerPoolSize` connections, opened as they are first
// needed. Each connection keeps its prepared statements (see db/statement_cache.hpp).
//
// Calls block until their statement has run: handlers reach the database through
// `db::Handle` (db/handle.hpp), which runs them on the blocking pool. Every statement is
// logged at INFO (target "db") as its SQL text with placeholders, with the time it
// took and the rows it touched; bound values never reach the log.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/error.hpp"
#include "db/query.hpp"
#include "db/row.hpp"
#include "db/statement.hpp"

namespace db {

namespace detail {
struct ResultSet {
  std::vector<Row> rows;
  uint64_t affected = 0;
};
}  // namespace detail

// A record read from a row: `static base::Result<T> T::from_row(const Row&)`.
template <class T>
concept FromRow = requires(const Row& row) {
  { T::from_row(row) } -> std::same_as<base::Result<T>>;
};

// Where statements run: the database itself or an open transaction on it.
class Executor {
 public:
  virtual ~Executor() = default;

  virtual Backend backend() const = 0;

  // Runs a statement that returns no rows; the number of rows it changed.
  base::Result<uint64_t> execute(const Statement& statement);
  // Runs a statement that returns rows.
  base::Result<std::vector<Row>> query(const Statement& statement);

  template <Buildable Q>
  base::Result<uint64_t> execute(const Q& builder) {
    return execute(KIV_TRY(builder.build(backend())));
  }
  template <Buildable Q>
  base::Result<std::vector<Row>> query(const Q& builder) {
    return query(KIV_TRY(builder.build(backend())));
  }
  // Every row read into T; the first row that does not read fails the whole call.
  template <FromRow T, Buildable Q>
  base::Result<std::vector<T>> fetch_all(const Q& builder) {
    std::vector<T> out;
    for (const Row& row : KIV_TRY(query(builder))) out.push_back(KIV_TRY(T::from_row(row)));
    return out;
  }
  // The first row read into T, or nothing when there is no row.
  template <FromRow T, Buildable Q>
  base::Result<std::optional<T>> fetch_one(const Q& builder) {
    auto rows = KIV_TRY(query(builder));
    if (rows.empty()) return std::optional<T>();
    return std::optional<T>(KIV_TRY(T::from_row(rows.front())));
  }

  // Runs `body` in a transaction: committed when `body` succeeds, rolled back when it
  // fails (its error is returned). `body` takes an `Executor&` and returns a
  // `base::Result<T>` or `base::Status`. Statements that `body` runs on the Database
  // from the same thread join the transaction (SQLite's one connection is held by it).
  // A statement that fails inside the transaction fails the commit even when `body`
  // went on and succeeded: nothing of it is stored, on every back end.
  //
  // A nested `with_transaction` (on the Database from the same thread, or on the
  // Executor of the open transaction) is a savepoint: when its body fails, or a
  // statement in it failed, its own statements are rolled back and its error returned,
  // and the outer body may go on.
  template <class F>
  std::invoke_result_t<F&, Executor&> with_transaction(F&& body) {
    using R = std::invoke_result_t<F&, Executor&>;
    std::optional<R> result;
    base::Status status = transaction([&](Executor& tx) -> base::Status {
      result.emplace(body(tx));
      if (!result->ok()) return result->error();
      return {};
    });
    if (!status.ok()) return std::move(status).error();
    return std::move(*result);
  }

 protected:
  virtual base::Result<detail::ResultSet> run(const Statement& statement, bool want_rows) = 0;
  // The transaction, or the savepoint inside the one that is open, that runs `body`.
  virtual base::Status transaction(const std::function<base::Status(Executor&)>& body) = 0;

 private:
  base::Result<detail::ResultSet> run_logged(const Statement& statement, bool want_rows);
};

class Database final : public Executor {
 public:
  static constexpr size_t kServerPoolSize = 10;
  // The read connections of an SQLite database file: one per logical CPU, at least 4
  // and at most 16. Reads of a file run side by side; more readers than CPUs would only
  // wait for one.
  static const size_t kSqliteReaders;
  // How long an SQLite statement waits for a lock that another connection or process
  // holds before it fails with "database is locked".
  static constexpr int kSqliteBusyTimeoutMs = 5'000;

  // Opens the database that `url` names (see db/url.hpp) and its first connection, so
  // a wrong address or password fails here. Errors are connection errors.
  //
  // A pooled connection that the server has closed (a restart, an idle timeout) is
  // opened again when it is next taken from the pool; a statement that meets the break
  // fails with a connection error, and the next one gets a sound connection.
  static base::Result<Database> connect(std::string_view url);

  // Copies share the pool; it closes when the last copy goes.
  Database(const Database&) = default;
  Database& operator=(const Database&) = default;
  Database(Database&&) = default;
  Database& operator=(Database&&) = default;
  ~Database() override = default;

  Backend backend() const override;
  // The connections that run transactions and writes: one for SQLite.
  size_t pool_size() const;
  // The read connections beside them (SQLite database files only).
  size_t reader_count() const;
  // A debug description of the pool (back end and sizes; never the URL).
  std::string describe() const;

 protected:
  base::Result<detail::ResultSet> run(const Statement& statement, bool want_rows) override;

 private:
  struct Pool;
  explicit Database(std::shared_ptr<Pool> pool) : pool_(std::move(pool)) {}
  base::Status transaction(const std::function<base::Status(Executor&)>& body) override;

  std::shared_ptr<Pool> pool_;
};

}  // namespace db
