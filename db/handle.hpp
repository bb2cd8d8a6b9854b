#pragma once
// The database as handlers reach it. Statements block, and a handler runs on an I/O
// thread that serves other connections meanwhile, so a handler never holds the
// synchronous `Database`: it takes a `Handle` and awaits its work, which runs on the
// runtime's blocking pool and hands its result back.
//
//   auto zones = co_await db.run([&](db::Executor& ex) { return Zone::create(ex).list(uid); });
//   auto moved = co_await db.transaction([&](db::Executor& tx) -> base::Status { ... });
//
// One request's statements belong in one call: each call is a hop to the pool and back.
// The function runs while the awaiting coroutine is suspended, so it may refer to the
// coroutine's locals. It must not wait for other requests (an HTTP call to this server,
// say): the calls of a handle and its copies run at most `Database::pool_size() +
// reader_count()` at once, as many as the database has connections, and the others
// queue behind them. Where the database has read connections (an SQLite file), the
// transactions queue apart, on as many workers as it has writing connections: a queue
// of saves then never holds the workers that reads need, and the worker of the writer
// takes transaction after transaction without waiting for the connection, committing
// those that queued up together at once (detail::TransactionGroups).
//
// The write generation: every `run` and `transaction` call moves the handle to a new
// generation once its work has returned (committed or not, since statements outside a
// transaction commit one by one), before the awaiting coroutine resumes; `read` calls,
// whose statements change nothing, leave it. What a reader built from what it read at
// one generation is therefore still what the database holds while the generation has
// not moved, as far as this process's writes through the handle go (a cache keyed by
// it; writes made by other processes are not seen).

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

#include "db/database.hpp"
#include "web/runtime.hpp"

namespace db {

namespace detail {

// The calls made through one handle and its copies, run on the blocking pool by at most
// `limit` workers at once; a worker takes call after call while calls wait. More calls
// at once than the database has connections would only wait for a connection, and a
// busy worker picks the next call up without a thread being woken for it.
class CallQueue : public std::enable_shared_from_this<CallQueue> {
 public:
  explicit CallQueue(size_t limit) : limit_(limit == 0 ? 1 : limit) {}

  // Runs `call` on the blocking pool, after the calls before it have started. `call`
  // must not throw.
  void push(std::function<void()> call);

 private:
  void work();

  const size_t limit_;
  std::mutex mutex_;
  std::deque<std::function<void()>> calls_;
  size_t workers_ = 0;
};

// The transactions of a database whose writes all go through one connection (SQLite),
// run one after another by one worker on the blocking pool. Transactions that queue up
// while one runs are committed together, which spares the disk a flush per transaction:
// each runs in a savepoint of one transaction, in queue order, so each keeps its own
// all-or-nothing outcome exactly as if it had run alone after the ones before it, and
// none is answered before the commit that holds it has returned. A group ends after its
// first transaction that fails (nothing else then runs after an error that may have
// ended the whole transaction). When the group's commit fails, each of its transactions
// runs again alone, in a transaction of its own, and is answered with that outcome:
// nothing of the group was stored.
class TransactionGroups : public std::enable_shared_from_this<TransactionGroups> {
 public:
  // At most this many transactions share one commit.
  static constexpr size_t kMaxGroup = 32;

  struct Job {
    // Runs the transaction on `ex`: as a savepoint when `ex` is the group's open
    // transaction, as a transaction of its own when it is the database; true when it
    // succeeded. May run twice (the second time after the first was rolled back); must
    // not throw.
    std::function<bool(Executor&)> run;
    // Hands the outcome back; called once, after the outcome is durable.
    std::function<void()> done;
  };

  explicit TransactionGroups(Database database) : database_(std::move(database)) {}

  void push(Job job);

 private:
  void work();

  Database database_;
  std::mutex mutex_;
  std::deque<Job> jobs_;
  bool working_ = false;
};

}  // namespace detail

class Handle {
 public:
  explicit Handle(Database database);

  Backend backend() const { return database_.backend(); }

  // Runs `work(Executor&)` on the blocking pool and returns what it returns (a
  // `base::Result<T>` or `base::Status`); an exception it throws is rethrown here. Its
  // statements run outside a transaction, each on its own; on SQLite a query goes to a
  // read connection. The handle moves to a new write generation when `work` returns.
  template <class F>
  requires std::is_invocable_v<F&, Executor&>
      web::asio::awaitable<std::invoke_result_t<F&, Executor&>> run(F work)
  const {
    Database& database = database_;
    co_return co_await call(*calls_, generation_.get(), [&] { return work(database); });
  }

  // `run` for work whose statements only read: the write generation stays. Work that
  // writes anything belongs in `run` or `transaction`, or caches keyed by the
  // generation would keep what it changed.
  template <class F>
  requires std::is_invocable_v<F&, Executor&>
      web::asio::awaitable<std::invoke_result_t<F&, Executor&>> read(F work)
  const {
    Database& database = database_;
    co_return co_await call(*calls_, nullptr, [&] { return work(database); });
  }

  // The current write generation of the handle and its copies. A value is never taken
  // twice in the process, by this handle or any other, so an equal value means the same
  // handle with no `run` or `transaction` returned since. Read it before the reads that
  // depend on it.
  uint64_t write_generation() const { return generation_->load(std::memory_order_acquire); }

  // Runs `body(Executor&)` in a transaction on the blocking pool, as
  // `Database::with_transaction` does: committed when it succeeds, rolled back when it
  // fails, its error returned.
  // On SQLite, transactions queued together share one commit (see TransactionGroups);
  // each is still answered only once its commit returned.
  template <class F>
  requires std::is_invocable_v<F&, Executor&>
      web::asio::awaitable<std::invoke_result_t<F&, Executor&>> transaction(F body)
  const {
    if (groups_) co_return co_await grouped(*groups_, generation_.get(), body);
    Database& database = database_;
    co_return co_await call(*transactions_, generation_.get(),
                            [&] { return database.with_transaction(body); });
  }

 private:
  // Suspends the awaiting coroutine until the work that `start(done)` hands elsewhere
  // calls `done` (once), then resumes it on its own executor.
  template <class Start>
  static web::asio::awaitable<void> suspend_until_done(Start start) {
    namespace asio = web::asio;
    co_await asio::async_initiate<const asio::use_awaitable_t<>&, void()>(
        [&](auto handler) {
          auto ex = asio::prefer(asio::get_associated_executor(handler),
                                 asio::execution::outstanding_work.tracked);
          // std::function wants a copyable call; the handler moves only.
          auto resume = std::make_shared<decltype(handler)>(std::move(handler));
          start(std::function<void()>(
              [ex, resume]() mutable { asio::post(ex, std::move(*resume)); }));
        },
        asio::use_awaitable);
  }

  // Moves `generation` (when given) to a value never taken before.
  static void advance(std::atomic<uint64_t>* generation);

  // Runs `work` through `queue`, advances `generation` (when given) once it returned,
  // and resumes the awaiting coroutine on its own executor with the result.
  template <class W>
  static web::asio::awaitable<std::invoke_result_t<W&>> call(detail::CallQueue& queue,
                                                             std::atomic<uint64_t>* generation,
                                                             W work) {
    std::optional<std::invoke_result_t<W&>> out;
    std::exception_ptr failure;
    co_await suspend_until_done([&](std::function<void()> done) {
      queue.push([&, generation, done = std::move(done)] {
        try {
          out.emplace(work());
        } catch (...) {
          failure = std::current_exception();
        }
        advance(generation);
        done();
      });
    });
    if (failure) std::rethrow_exception(failure);
    co_return std::move(*out);
  }

  // Runs the transaction `body` through `groups`, advances `generation` once its group
  // committed, and resumes the awaiting coroutine on its own executor with its outcome.
  template <class F>
  static web::asio::awaitable<std::invoke_result_t<F&, Executor&>> grouped(
      detail::TransactionGroups& groups, std::atomic<uint64_t>* generation, F& body) {
    std::optional<std::invoke_result_t<F&, Executor&>> out;
    std::exception_ptr failure;
    co_await suspend_until_done([&](std::function<void()> done) {
      groups.push(detail::TransactionGroups::Job{
          [&](Executor& on) {
            out.reset();
            failure = nullptr;
            try {
              out.emplace(on.with_transaction(body));
              return out->ok();
            } catch (...) {
              failure = std::current_exception();
              return false;
            }
          },
          [generation, done = std::move(done)] {
            advance(generation);
            done();
          }});
    });
    if (failure) std::rethrow_exception(failure);
    co_return std::move(*out);
  }

  // The pool is safe to use from many threads at once; its calls are not const only
  // because statements change what the database holds.
  mutable Database database_;
  // The calls of `run`, and those of `transaction` (the same queue where every
  // connection may write).
  std::shared_ptr<detail::CallQueue> calls_;
  std::shared_ptr<detail::CallQueue> transactions_;
  // Instead of `transactions_` where one connection writes (SQLite).
  std::shared_ptr<detail::TransactionGroups> groups_;
  // The write generation, shared by the copies.
  std::shared_ptr<std::atomic<uint64_t>> generation_;
};

}  // namespace db
