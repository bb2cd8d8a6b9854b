#pragma once
// The database as handlers reach it. Statements block, and a handler runs on an I/O
// thread that serves other connections meanwhile, so a handler never holds the
// synchronous `Database`: it takes a `Handle` and awaits its work, which runs on the
// runtime's blocking pool and hands its result back.
//
//   auto zones = co_await db.run([&](db::Executor& ex) { return Zone::create(ex).user_zones(uid);
//   }); auto moved = co_await db.transaction([&](db::Executor& tx) -> base::Status { ... });
//
// One request's statements belong in one call: each call is a hop to the pool and back.
// The function runs while the awaiting coroutine is suspended, so it may refer to the
// coroutine's locals; it must not await anything itself.

#include <type_traits>
#include <utility>

#include "db/database.hpp"
#include "web/runtime.hpp"

namespace db {

class Handle {
 public:
  explicit Handle(Database database) : database_(std::move(database)) {}

  Backend backend() const { return database_.backend(); }

  // Runs `work(Executor&)` on the blocking pool and returns what it returns (a
  // `base::Result<T>` or `base::Status`). Its statements run outside a transaction,
  // each on its own; on SQLite a query goes to a read connection.
  template <class F>
  requires std::is_invocable_v<F&, Executor&>
      web::asio::awaitable<std::invoke_result_t<F&, Executor&>> run(F work)
  const {
    Database& database = database_;
    co_return co_await web::spawn_blocking([&] { return work(database); });
  }

  // Runs `body(Executor&)` in a transaction on the blocking pool, as
  // `Database::with_transaction` does: committed when it succeeds, rolled back when it
  // fails, its error returned.
  template <class F>
  requires std::is_invocable_v<F&, Executor&>
      web::asio::awaitable<std::invoke_result_t<F&, Executor&>> transaction(F body)
  const {
    Database& database = database_;
    co_return co_await web::spawn_blocking([&] { return database.with_transaction(body); });
  }

 private:
  // The pool is safe to use from many threads at once; its calls are not const only
  // because statements change what the database holds.
  mutable Database database_;
};

}  // namespace db
