#include "db/database.hpp"

#include <fmt/format.h>
#include <soci/connection-pool.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "db/connection.hpp"
#include "db/error.hpp"
#include "db/url.hpp"

namespace db {
namespace {

// How long a statement waits for a pooled connection before it fails.
constexpr int kLeaseTimeoutMs = 30'000;

}  // namespace

const size_t Database::kSqliteReaders =
    std::clamp<size_t>(std::thread::hardware_concurrency(), 4, 16);

base::Result<detail::ResultSet> Executor::run_logged(const Statement& statement, bool want_rows) {
  const auto start = std::chrono::steady_clock::now();
  auto result = run(statement, want_rows);
  const auto elapsed = std::chrono::steady_clock::now() - start;
  if (!result.ok()) {
    detail::log_statement(statement.sql, elapsed);
  } else if (want_rows) {
    detail::log_statement(statement.sql, elapsed, "rows_returned", result->rows.size());
  } else {
    detail::log_statement(statement.sql, elapsed, "rows_affected", result->affected);
  }
  return result;
}

base::Result<uint64_t> Executor::execute(const Statement& statement) {
  return KIV_TRY(run_logged(statement, false)).affected;
}

base::Result<std::vector<Row>> Executor::query(const Statement& statement) {
  return std::move(KIV_TRY(run_logged(statement, true)).rows);
}

// The connections of one database: the pool that runs transactions and writes (for
// SQLite its one connection) and, for an SQLite file, read connections beside it.
struct Database::Pool {
  Pool(ConnectTarget t, size_t size) : target(std::move(t)), sessions(size) {
    for (size_t i = 0; i < size; ++i) {
      connections.push_back(
          target.backend == Backend::Sqlite
              ? detail::make_sqlite_connection(sessions.at(i), target, detail::SqliteRole::Writer)
              : detail::make_server_connection(sessions.at(i), target));
    }
  }

  // Adds `count` read connections, opened when first leased. Only before the pool is
  // shared.
  void add_readers(size_t count) {
    reader_target = target;
    reader_target.parameters = target.sqlite_reader_parameters;
    reader_sessions = std::make_unique<soci::connection_pool>(count);
    for (size_t i = 0; i < count; ++i) {
      readers.push_back(detail::make_sqlite_connection(reader_sessions->at(i), reader_target,
                                                       detail::SqliteRole::Reader));
    }
  }

  const ConnectTarget target;
  soci::connection_pool sessions;
  std::vector<std::unique_ptr<detail::Connection>> connections;

  ConnectTarget reader_target;
  std::unique_ptr<soci::connection_pool> reader_sessions;
  std::vector<std::unique_ptr<detail::Connection>> readers;
};

namespace {

// A connection taken from the pool until the lease ends.
class Lease {
 public:
  Lease(soci::connection_pool& pool, size_t position, detail::Connection& connection)
      : pool_(&pool), position_(position), connection_(&connection) {}
  Lease(Lease&& other) noexcept
      : pool_(std::exchange(other.pool_, nullptr)),
        position_(other.position_),
        connection_(other.connection_) {}
  Lease(const Lease&) = delete;
  Lease& operator=(const Lease&) = delete;
  ~Lease() {
    if (pool_ != nullptr) pool_->give_back(position_);
  }

  detail::Connection& connection() { return *connection_; }

 private:
  soci::connection_pool* pool_;
  size_t position_;
  detail::Connection* connection_;
};

// The transaction a thread is inside, per pool: statements of that thread on that
// pool join it. (With SQLite's single connection they would otherwise wait forever.)
struct ActiveTransaction {
  const void* pool;
  detail::Connection* connection;
};
thread_local std::vector<ActiveTransaction> active_transactions;

detail::Connection* joined_connection(const void* pool) {
  for (const auto& t : active_transactions) {
    if (t.pool == pool) return t.connection;
  }
  return nullptr;
}

base::Status run_level(Backend backend, detail::Connection& connection,
                       const std::function<base::Status(Executor&)>& body);

// An open transaction as an Executor; its own transactions are savepoints.
class TransactionExecutor final : public Executor {
 public:
  TransactionExecutor(Backend backend, detail::Connection& connection)
      : backend_(backend), connection_(connection) {}
  Backend backend() const override { return backend_; }

 protected:
  base::Result<detail::ResultSet> run(const Statement& statement, bool want_rows) override {
    return connection_.run(statement, want_rows);
  }
  base::Status transaction(const std::function<base::Status(Executor&)>& body) override {
    return run_level(backend_, connection_, body);
  }

 private:
  Backend backend_;
  detail::Connection& connection_;
};

base::Result<Lease> lease(soci::connection_pool& pool,
                          std::vector<std::unique_ptr<detail::Connection>>& connections) {
  size_t position = 0;
  if (!pool.try_lease(position, kLeaseTimeoutMs)) {
    return error(ErrorKind::Connection,
                 fmt::format("no pooled connection came free within {} ms", kLeaseTimeoutMs));
  }
  Lease taken(pool, position, *connections[position]);
  KIV_TRY(taken.connection().ensure_open());
  return taken;
}

}  // namespace

base::Result<Database> Database::connect(std::string_view url) {
  ConnectTarget target = KIV_TRY(parse_url(url));
  const size_t size = target.backend == Backend::Sqlite ? 1 : kServerPoolSize;
  // An in-memory database lives in its one connection, and a file that may not be
  // written has nothing to keep readers from.
  const bool readers =
      target.backend == Backend::Sqlite && !target.sqlite_file.empty() && target.sqlite_writable;
  auto pool = std::make_shared<Pool>(std::move(target), size);
  // The writer opens first: it creates the file and puts it into WAL mode.
  KIV_TRY(lease(pool->sessions, pool->connections));
  if (readers) pool->add_readers(kSqliteReaders);
  return Database(std::move(pool));
}

Backend Database::backend() const { return pool_->target.backend; }

size_t Database::pool_size() const { return pool_->connections.size(); }

size_t Database::reader_count() const { return pool_->readers.size(); }

std::string Database::describe() const {
  return fmt::format("Database {{ backend: {}, pool_size: {}, readers: {} }}",
                     backend_name(backend()), pool_size(), reader_count());
}

base::Result<detail::ResultSet> Database::run(const Statement& statement, bool want_rows) {
  if (detail::Connection* joined = joined_connection(pool_.get())) {
    return joined->run(statement, want_rows);
  }
  if (want_rows && !pool_->readers.empty() && detail::is_query_text(statement.sql)) {
    Lease reader = KIV_TRY(lease(*pool_->reader_sessions, pool_->readers));
    if (reader.connection().reads_only(statement)) return reader.connection().run(statement, true);
  }
  Lease taken = KIV_TRY(lease(pool_->sessions, pool_->connections));
  return taken.connection().run(statement, want_rows);
}

namespace {

// The body run between begin and commit of one level (the transaction or a savepoint).
// Until it commits, the level is rolled back on every way out; the caller gets the error
// that ended it, and a failed rollback adds nothing to that.
base::Status run_level(Backend backend, detail::Connection& connection,
                       const std::function<base::Status(Executor&)>& body) {
  KIV_TRY(connection.begin());
  struct Open {
    detail::Connection& connection;
    bool ended = false;
    ~Open() {
      if (!ended) (void)connection.rollback();
    }
  } open{connection};
  TransactionExecutor tx(backend, connection);
  KIV_TRY(body(tx));
  open.ended = true;
  return connection.commit();
}

}  // namespace

base::Status Database::transaction(const std::function<base::Status(Executor&)>& body) {
  if (detail::Connection* joined = joined_connection(pool_.get())) {
    return run_level(backend(), *joined, body);
  }
  Lease taken = KIV_TRY(lease(pool_->sessions, pool_->connections));
  // The thread leaves the transaction before the connection goes back to the pool.
  active_transactions.push_back({pool_.get(), &taken.connection()});
  struct Leave {
    ~Leave() { active_transactions.pop_back(); }
  } leave;
  return run_level(backend(), taken.connection(), body);
}

}  // namespace db
