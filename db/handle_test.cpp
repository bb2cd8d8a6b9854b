// The awaitable handle: work runs on the blocking pool, results, failures and
// transactions come back to the awaiting coroutine, and calls queue behind the
// database's connections.
#include "db/handle.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <filesystem>
#include <future>
#include <stdexcept>
#include <thread>

#include "base/utils.hpp"

namespace db {
namespace {

namespace asio = web::asio;

// Gives each test its own SQLite file with an empty table "t". A file is used because the tests on
// queueing need read connections beside the writer. Tests build their `Handle` from `database_`
// and look at the stored rows through `count` or a direct query, outside the handle.
class HandleTest : public testing::Test {
 protected:
  void SetUp() override {
    // The random id keeps tests that run at the same time out of each other's directory.
    dir_ = std::filesystem::path(testing::TempDir()) / ("handle-" + base::utils::kiv_nanoid());
    std::filesystem::create_directories(dir_);
    // `mode=rwc` lets SQLite create the file, which does not exist yet.
    auto db = Database::connect("sqlite://" + (dir_ / "h.db").string() + "?mode=rwc");
    ASSERT_TRUE(db.ok()) << db.error().one_line();
    database_.emplace(std::move(db).value());
    ASSERT_TRUE(database_->execute(Statement::raw("CREATE TABLE \"t\" (\"x\" integer)")).ok());
  }
  void TearDown() override {
    // The fixture lets go of its database before the files under it are removed.
    database_.reset();
    std::filesystem::remove_all(dir_);
  }

  // Runs `body` as a coroutine on an io_context until it ends.
  template <class T, class F>
  T on_io(F body) {
    asio::io_context io;
    // The coroutine reaches its captures through `body`, which must outlive it; as a parameter it
    // does, since the function returns only after the future is read.
    std::future<T> out = asio::co_spawn(io, body(), asio::use_future);
    // Runs on the calling thread and returns once the coroutine has ended. While the work is on
    // the blocking pool the io_context has nothing ready, and the tracked executor held by
    // `suspend_until_done` keeps `run` from returning early.
    io.run();
    // An exception that left the coroutine is rethrown here, which the exception test relies on.
    return out.get();
  }

  int64_t count() {
    auto rows = database_->query(Statement::raw("SELECT count(*) AS n FROM \"t\""));
    EXPECT_TRUE(rows.ok()) << rows.error().one_line();
    // A failed query gives -1, which no expected count can equal, so the caller's comparison fails
    // as well.
    return rows.ok() ? rows->front().get<int64_t>(Iden("n")).value() : -1;
  }

  std::filesystem::path dir_;
  std::optional<Database> database_;
};

TEST_F(HandleTest, WorkRunsOffTheAwaitingThreadWhichResumesWithItsResult) {
  Handle db(*database_);
  auto threads = on_io<std::pair<bool, bool>>([&]() -> asio::awaitable<std::pair<bool, bool>> {
    // Taken inside the coroutine, so it is the thread that runs the io_context, the one that must
    // not block.
    const auto caller = std::this_thread::get_id();
    auto worker = co_await db.run(
        [](Executor&) -> base::Result<std::thread::id> { return std::this_thread::get_id(); });
    co_return std::pair{worker.value() != caller, std::this_thread::get_id() == caller};
  });
  EXPECT_TRUE(threads.first) << "the statements ran on the awaiting I/O thread";
  EXPECT_TRUE(threads.second) << "the coroutine resumed on another thread";
}

TEST_F(HandleTest, ResultsFailuresAndExceptionsComeBack) {
  Handle db(*database_);
  auto stored = on_io<std::string>([&]() -> asio::awaitable<std::string> {
    // The insert and the read are separate `run` calls: the read finds the row only because the
    // first call's statement was committed by itself.
    auto added = co_await db.run([](Executor& ex) -> base::Status {
      KIV_TRY(ex.execute(Statement{"INSERT INTO \"t\" VALUES (?)", {Value(7)}}));
      return {};
    });
    auto read = co_await db.run([](Executor& ex) -> base::Result<int64_t> {
      auto rows = KIV_TRY(ex.query(Statement::raw("SELECT \"x\" FROM \"t\"")));
      return rows.at(0).get<int64_t>(Iden("x"));
    });
    auto broken = co_await db.run(
        [](Executor& ex) { return ex.query(Statement::raw("SELECT \"x\" FROM \"nowhere\"")); });
    // `to_string` turns a true `ok()` into "1", so the expected text reads as insert succeeded,
    // value 7, then the error of the missing table.
    co_return std::to_string(added.ok()) + " " + std::to_string(read.value()) + " " +
        broken.error().one_line();
  });
  EXPECT_EQ(stored, "1 7 Query Error: no such table: nowhere");
  // The exception crosses two threads: the worker catches it and keeps it, the `co_await` rethrows
  // it in the coroutine, and the future hands it to the test thread.
  EXPECT_THROW(on_io<int>([&]() -> asio::awaitable<int> {
                 auto r = co_await db.run([](Executor&) -> base::Result<int> {
                   throw std::runtime_error("thrown in the work");
                 });
                 co_return r.value();
               }),
               std::runtime_error);
}

TEST_F(HandleTest, TransactionCommitsOnSuccessAndRollsBackOnFailure) {
  Handle db(*database_);
  // Takes any `Executor`, so the same insert runs on the transaction that is passed in and is
  // undone with it.
  auto insert = [](Executor& ex, int x) -> base::Status {
    KIV_TRY(ex.execute(Statement{"INSERT INTO \"t\" VALUES (?)", {Value(x)}}));
    return {};
  };
  auto outcome = on_io<std::string>([&]() -> asio::awaitable<std::string> {
    auto kept = co_await db.transaction([&](Executor& tx) -> base::Status {
      KIV_TRY(insert(tx, 1));
      return insert(tx, 2);
    });
    // The insert of 3 succeeds and only the returned error makes the transaction fail, so the row
    // would remain if a failed body were committed.
    auto undone = co_await db.transaction([&](Executor& tx) -> base::Result<int> {
      KIV_TRY(insert(tx, 3));
      return base::Error("stop after the insert");
    });
    co_return std::to_string(kept.ok()) + " " + undone.error().one_line();
  });
  EXPECT_EQ(outcome, "1 stop after the insert");
  // Rows 1 and 2 remain; a count of 3 would mean the failed transaction was kept.
  EXPECT_EQ(count(), 2);
}

// Many requests at once: every call runs once and lands, and no more calls run at once
// than the database has connections (the others wait in the queue, not on a lease).
TEST_F(HandleTest, ConcurrentCallsAllRunAndStayWithinTheConnections) {
  Handle db(*database_);
  // An upper bound for all calls of the handle. The `run` calls here use only the queue for reads,
  // whose limit is `reader_count()` when there are readers, so the peak may stay below this sum.
  const size_t connections = database_->pool_size() + database_->reader_count();
  constexpr int kCalls = 64;
  std::atomic<int> running{0};
  std::atomic<int> most{0};
  std::atomic<int> done{0};
  asio::io_context io;
  for (int i = 0; i < kCalls; ++i) {
    // The lambda is passed uncalled, so `co_spawn` keeps the closure and its own copy of `i` alive
    // for as long as the coroutine runs, past the end of this loop round.
    asio::co_spawn(
        io,
        [&, i]() -> asio::awaitable<void> {
          auto landed = co_await db.run([&, i](Executor& ex) -> base::Status {
            const int now = ++running;
            // Raises `most` to `now` unless another worker has already stored more. With `now` 3
            // and `seen` 2, a worker that stores 4 in between makes the exchange fail and reload
            // `seen` as 4, which ends the loop.
            for (int seen = most.load(); now > seen && !most.compare_exchange_weak(seen, now);) {
            }
            // Keeps the call in its worker long enough for others to overlap; without it the calls
            // could finish one by one and the peak stay at 1.
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            auto added = ex.execute(Statement{"INSERT INTO \"t\" VALUES (?)", {Value(i)}});
            // Counted down before the result is looked at, so a failed insert does not leave the
            // count too high.
            --running;
            if (!added.ok()) return added.error();
            return {};
          });
          if (landed.ok()) ++done;
        },
        asio::detached);
  }
  std::vector<std::thread> threads;
  // With the test thread, four threads resume coroutines at once, which is why the counters are
  // atomic. The coroutines were spawned before, so `run` finds work and does not return at once.
  for (int i = 0; i < 3; ++i) threads.emplace_back([&] { io.run(); });
  io.run();
  for (auto& t : threads) t.join();
  EXPECT_EQ(done.load(), kCalls);
  EXPECT_EQ(count(), kCalls);
  EXPECT_LE(static_cast<size_t>(most.load()), connections);
  EXPECT_GT(most.load(), 1) << "calls ran one at a time";
}

// Saves that queue for the one writer leave the workers of reads free: with more
// transactions waiting than the database has connections, a read still runs at once
// and sees what was committed.
TEST_F(HandleTest, QueuedTransactionsDoNotHoldBackReads) {
  Handle db(*database_);
  // Without read connections both kinds of call share one queue, and the read would wait behind
  // the blocked transaction.
  ASSERT_GT(database_->reader_count(), 0u);
  // More than all connections together, so if transactions could take the read workers, none would
  // be left for the read.
  const size_t waiting = database_->pool_size() + database_->reader_count() + 2;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> committed{0};
  std::atomic<bool> read_done{false};
  asio::io_context io;
  for (size_t i = 0; i < waiting; ++i) {
    asio::co_spawn(
        io,
        [&, i]() -> asio::awaitable<void> {
          auto landed = co_await db.transaction([&, i](Executor& tx) -> base::Status {
            // The first holds the writer until the read has come back.
            if (i == 0) released.wait();
            KIV_TRY(tx.execute(Statement{"INSERT INTO \"t\" VALUES (?)",
                                         {Value(static_cast<int64_t>(i))}}));
            return {};
          });
          if (landed.ok()) ++committed;
        },
        asio::detached);
  }
  // Spawned after the transactions, so on the single io thread it starts when they are already
  // handed to their queue.
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        auto rows = co_await db.run([](Executor& ex) {
          return ex.query(Statement::raw("SELECT count(*) AS n FROM \"t\""));
        });
        EXPECT_TRUE(rows.ok());
        if (rows.ok()) {
          // Nothing is committed yet: the first transaction waits before its insert and the others
          // wait behind it.
          EXPECT_EQ(rows->front().get<int64_t>(Iden("n")).value(), 0);
        }
        read_done = true;
        // The read itself frees the writer, so in the passing case the transactions can only go on
        // after it has come back.
        release.set_value();
      },
      asio::detached);
  std::thread runner([&] { io.run(); });
  // Bounded: a read stuck behind the transactions would hold the writer forever.
  for (int i = 0; i < 500 && !read_done; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const bool read_first = read_done.load();
  // After a timeout the transactions still have to end, or `join` would block and the failure
  // would never be reported.
  if (!read_first) release.set_value();
  runner.join();
  EXPECT_TRUE(read_first) << "the read waited behind the queued transactions";
  EXPECT_EQ(committed.load(), static_cast<int>(waiting));
  EXPECT_EQ(count(), static_cast<int64_t>(waiting));
}

// Transactions that queue for the writer while it is busy share its next commit, and
// each keeps its own outcome: the failing ones (an error, a failed statement, an
// exception) store nothing and are answered with their failure, the others are all
// stored, each exactly once.
TEST_F(HandleTest, QueuedTransactionsCommittedTogetherKeepTheirOwnOutcomes) {
  Handle db(*database_);
  constexpr int kTransactions = 60;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  // Counts the coroutines that have started, which is a step before their transaction is in the
  // queue.
  std::atomic<int> queued{0};
  std::atomic<int> stored{0};
  // Sized in advance so that each coroutine writes only its own element and the vector never
  // grows.
  std::vector<std::string> answers(kTransactions);
  asio::io_context io;
  for (int i = 0; i < kTransactions; ++i) {
    asio::co_spawn(
        io,
        [&, i]() -> asio::awaitable<void> {
          ++queued;
          try {
            auto done = co_await db.transaction([&, i](Executor& tx) -> base::Status {
              // The first holds the writer until every other one has queued.
              if (i == 0) released.wait();
              // Inserted before the points of failure, so each failing transaction has a row that
              // must be undone.
              KIV_TRY(tx.execute(Statement{"INSERT INTO \"t\" VALUES (?)", {Value(i)}}));
              if (i % 10 == 3) return base::Error("refused " + std::to_string(i));
              // The failed statement's result is dropped and the body goes on, yet the transaction
              // must be answered with a failure and store nothing.
              if (i % 10 == 5) {
                (void)tx.execute(Statement::raw("INSERT INTO \"missing\" VALUES (1)"));
              }
              if (i % 10 == 7) throw std::runtime_error("thrown " + std::to_string(i));
              KIV_TRY(tx.execute(Statement{"INSERT INTO \"t\" VALUES (?)", {Value(i)}}));
              return {};
            });
            answers[static_cast<size_t>(i)] = done.ok() ? "ok" : done.error().one_line();
            if (done.ok()) ++stored;
          } catch (const std::runtime_error& e) {
            answers[static_cast<size_t>(i)] = e.what();
          }
        },
        asio::detached);
  }
  std::thread runner([&] { io.run(); });
  for (int i = 0; i < 500 && queued < kTransactions; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // `queued` is raised before `transaction` is called, so the last coroutine may still be on its
  // way to the queue; this pause gives it time to arrive.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // If transaction 0 was taken alone, the next group takes 1 to 32 but ends at 3, the first
  // failure: 1 and 2 are committed, 3 is undone, and 4 to 32 return to the front. The following
  // group ends at 5 in the same way, so failures at the start, middle and end of groups are all
  // met.
  release.set_value();
  runner.join();
  for (int i = 0; i < kTransactions; ++i) {
    const std::string& answer = answers[static_cast<size_t>(i)];
    switch (i % 10) {
      case 3: EXPECT_EQ(answer, "refused " + std::to_string(i)); break;
      // Only part of the message is compared, since the text around it is not what this test is
      // about.
      case 5: EXPECT_NE(answer.find("a statement in it failed"), std::string::npos) << answer; break;
      case 7: EXPECT_EQ(answer, "thrown " + std::to_string(i)); break;
      default: EXPECT_EQ(answer, "ok") << i;
    }
  }
  // Three of every ten transactions fail, those ending in 3, 5 and 7, which leaves 42 of 60.
  EXPECT_EQ(stored.load(), kTransactions * 7 / 10);
  // Two rows of each stored transaction, none of the others.
  auto rows = database_->query(
      Statement::raw("SELECT \"x\", count(*) AS n FROM \"t\" GROUP BY \"x\" ORDER BY \"x\""));
  ASSERT_TRUE(rows.ok()) << rows.error().one_line();
  std::vector<int64_t> kept;
  for (const Row& row : *rows) {
    // One row would mean a transaction stored in part, and four would mean one that was run again
    // after it had already been stored.
    EXPECT_EQ(row.get<int64_t>(Iden("n")).value(), 2);
    kept.push_back(row.get<int64_t>(Iden("x")).value());
  }
  std::vector<int64_t> expected;
  for (int i = 0; i < kTransactions; ++i) {
    // Built in rising order to match the query's ORDER BY, so the two lists can be compared
    // directly.
    if (i % 10 != 3 && i % 10 != 5 && i % 10 != 7) expected.push_back(i);
  }
  EXPECT_EQ(kept, expected);
}

// Whatever a call did, `run` and `transaction` move the generation once they return and
// `read` leaves it; on the database file (transactions grouped for its writer) and in
// memory (one connection for everything) alike, and no two handles share a value.
TEST_F(HandleTest, TheWriteGenerationMovesWithEachCallThatMayWrite) {
  auto in_memory = Database::connect("sqlite://:memory:");
  ASSERT_TRUE(in_memory.ok()) << in_memory.error().one_line();
  Handle file(*database_);
  Handle memory(*in_memory);
  EXPECT_NE(file.write_generation(), memory.write_generation());
  for (Handle* db : {&file, &memory}) {
    // A copy shares the counter of its original, and `step` checks after each call that both show
    // the same value.
    const Handle copy = *db;
    auto moved = on_io<std::string>([&]() -> asio::awaitable<std::string> {
      std::string out;
      // Compares with the value taken just before the call, so `before` has to be read again ahead
      // of each step.
      auto step = [&](std::string_view what, uint64_t before) {
        out += std::string(what) + (db->write_generation() == before ? " stays" : " moves") + ";";
        EXPECT_EQ(copy.write_generation(), db->write_generation());
      };
      uint64_t before = db->write_generation();
      (void)co_await db->read([](Executor& ex) { return ex.query(Statement::raw("SELECT 1")); });
      step("read", before);
      before = db->write_generation();
      (void)co_await db->run([](Executor& ex) { return ex.query(Statement::raw("SELECT 1")); });
      step("run", before);
      before = db->write_generation();
      (void)co_await db->transaction([](Executor& tx) -> base::Status {
        // This transaction succeeds on both databases and really writes, while the next one fails
        // without a statement; the generation must move for both.
        KIV_TRY(tx.execute(Statement::raw("CREATE TABLE IF NOT EXISTS \"g\" (\"x\" integer)")));
        return {};
      });
      step("commit", before);
      before = db->write_generation();
      (void)co_await db->transaction(
          [](Executor&) -> base::Status { return base::Error("rolled back"); });
      step("rollback", before);
      before = db->write_generation();
      // The work's exception comes out of the `co_await`. The generation was moved before the
      // coroutine resumed, so the step after the catch already sees the new value.
      try {
        (void)co_await db->run([](Executor&) -> base::Status { throw std::runtime_error("x"); });
      } catch (const std::runtime_error&) {
      }
      step("throw", before);
      co_return out;
    });
    EXPECT_EQ(moved, "read stays;run moves;commit moves;rollback moves;throw moves;");
  }
  // Both handles have moved four times by now, so counters kept per handle from the same start
  // would be equal here; values drawn from one process-wide counter still differ.
  EXPECT_NE(file.write_generation(), memory.write_generation());
}

}  // namespace
}  // namespace db
