/*
 * Drives spawn_blocking and BlockingPool with real threads. The coroutine tests run their body on
 * an io_context local to the test thread, so comparing thread ids shows where work ran and where
 * the caller resumed. The pool tests hold work at a gate and poll counters until the pool reaches
 * a known state, then open the gate and check what ran, how many threads exist and what was freed.
 */
#include "web/runtime.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <chrono>
#include <functional>
#include <future>
#include <latch>
#include <stdexcept>
#include <vector>

namespace web {
namespace {

// Blocks until the coroutine ends: run() returns only when no work is left, and the tracked
// executor in spawn_blocking counts as work while the pool is busy. The body is a plain function
// pointer, so callers put `+` before a captureless lambda; T could not be deduced from the closure
// itself.
template <class T>
T run_on_io(asio::awaitable<T> (*body)()) {
  asio::io_context io;
  std::optional<T> out;
  std::exception_ptr failure;
  asio::co_spawn(io, body(), [&](std::exception_ptr e, T v) {
    failure = e;
    out = std::move(v);
  });
  io.run();
  if (failure) std::rethrow_exception(failure);
  return std::move(*out);
}

TEST(SpawnBlocking, RunsOnThePoolAndResumesOnTheCaller) {
  auto threads = run_on_io(+[]() -> asio::awaitable<std::pair<bool, bool>> {
    auto caller = std::this_thread::get_id();
    auto worker = co_await spawn_blocking([] { return std::this_thread::get_id(); });
    co_return std::pair{worker != caller, std::this_thread::get_id() == caller};
  });
  EXPECT_TRUE(threads.first) << "the work ran on the caller's thread";
  EXPECT_TRUE(threads.second) << "the caller resumed on another thread";
}

TEST(SpawnBlocking, CarriesResultsFailuresAndVoid) {
  EXPECT_EQ(run_on_io(+[]() -> asio::awaitable<std::string> {
              // A returned Error is an ordinary result and comes back through `out`; only a thrown
              // exception takes the rethrow path, as in the last case below.
              auto r = co_await spawn_blocking(
                  []() -> base::Result<std::string> { return base::Error("db down"); });
              co_return r.ok() ? std::string("ok") : r.error().one_line();
            }),
            "db down");
  EXPECT_EQ(run_on_io(+[]() -> asio::awaitable<int> {
              int n = 0;
              co_await spawn_blocking([&] { n = 3; });
              co_return n;
            }),
            3);
  EXPECT_THROW(run_on_io(+[]() -> asio::awaitable<int> {
                 co_return co_await spawn_blocking([]() -> int { throw std::runtime_error("x"); });
               }),
               std::runtime_error);
}

// Work that waits until `gate` opens, counting how many such run at once.
struct Blocked {
  std::shared_future<void> gate;
  std::atomic<int> running{0};
  std::atomic<int> most{0};
  std::atomic<int> done{0};
  void operator()() {
    int now = ++running;
    int seen = most.load();
    // A failed exchange reloads `seen`, so the maximum never goes down: with now = 3 and seen = 2,
    // if another thread stores 4 first, the loop ends and 4 stays.
    while (now > seen && !most.compare_exchange_weak(seen, now)) {
    }
    gate.wait();
    --running;
    ++done;
  }
};

// Gives up silently after 20 seconds, so the caller must assert the condition itself afterwards.
void wait_until(const std::function<bool()>& ready) {
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!ready() && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

TEST(BlockingPool, StartsThreadsAsWorkArrivesUpToItsBound) {
  BlockingPool pool(4);
  EXPECT_EQ(pool.started_threads(), 0u) << "threads were started before any work";

  // Work one at a time, each posted once the thread is free again, keeps to one thread.
  for (int i = 0; i < 20; ++i) {
    std::promise<void> ran;
    asio::post(pool, [&] { ran.set_value(); });
    ran.get_future().wait();
    // The promise is set while the thread is still inside the task. A post made before it counts
    // as idle would see one queued task against no idle thread and start a second one.
    wait_until([&] { return pool.idle_threads() == 1; });
  }
  EXPECT_EQ(pool.started_threads(), 1u);

  // Blocked work takes a thread each, never more than the bound; the rest waits its turn.
  std::promise<void> open;
  Blocked blocked{open.get_future().share()};
  for (int i = 0; i < 10; ++i) asio::post(pool, [&] { blocked(); });
  wait_until([&] { return blocked.running.load() == 4; });
  EXPECT_EQ(blocked.running.load(), 4);
  EXPECT_EQ(pool.started_threads(), 4u);
  open.set_value();
  wait_until([&] { return blocked.done.load() == 10; });
  EXPECT_EQ(blocked.done.load(), 10) << "queued work was lost";
  EXPECT_EQ(blocked.most.load(), 4);
  EXPECT_EQ(pool.started_threads(), 4u);
}

TEST(BlockingPool, PostsFromManyThreadsAllRun) {
  BlockingPool pool(8);
  std::atomic<int> ran{0};
  constexpr int kPosters = 8, kEach = 500;
  // Releases the posters together, so that their submits contend for the pool's lock.
  std::latch start(kPosters);
  std::vector<std::thread> posters;
  for (int p = 0; p < kPosters; ++p) {
    posters.emplace_back([&] {
      start.arrive_and_wait();
      for (int i = 0; i < kEach; ++i) asio::post(pool, [&] { ++ran; });
    });
  }
  for (auto& t : posters) t.join();
  wait_until([&] { return ran.load() == kPosters * kEach; });
  EXPECT_EQ(ran.load(), kPosters * kEach);
  EXPECT_LE(pool.started_threads(), 8u);
}

TEST(BlockingPool, StopEndsTheThreadsAndDropsWorkNotStarted) {
  auto pool = std::make_unique<BlockingPool>(1);
  std::promise<void> open;
  Blocked blocked{open.get_future().share()};
  asio::post(*pool, [&] { blocked(); });
  wait_until([&] { return blocked.running.load() == 1; });
  auto dropped = std::make_shared<int>(0);
  std::atomic<bool> late_ran{false};
  asio::post(*pool, [&, held = dropped] { late_ran = true; });
  // Stopping comes before the gate opens: the only thread is still held, so on its return it sees
  // the stop and leaves the second task queued.
  pool->stop();
  open.set_value();
  pool->join();
  EXPECT_EQ(blocked.done.load(), 1) << "the running work did not finish";
  // join() leaves the queue as it is; destroying the pool frees the queued task and with it the
  // `held` copy, bringing the count from 2 back to 1.
  pool.reset();
  EXPECT_FALSE(late_ran.load());
  EXPECT_EQ(dropped.use_count(), 1) << "the dropped work was not freed";
}

TEST(BlockingPool, SpawnBlockingRunsOnTheRuntimePool) {
  auto counted = run_on_io(+[]() -> asio::awaitable<int> {
    int sum = 0;
    for (int i = 1; i <= 50; ++i) sum += co_await spawn_blocking([i] { return i; });
    co_return sum;
  });
  // 1 + 2 + ... + 50 = 50 * 51 / 2 = 1275.
  EXPECT_EQ(counted, 1275);
}

}  // namespace
}  // namespace web
