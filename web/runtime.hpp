#pragma once
// The runtime: one io_context run by one thread per logical CPU, and the blocking pool
// on which work that blocks (database statements, file and process I/O, outbound HTTP)
// runs while the I/O threads go on serving.

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/execution/blocking.hpp>
#include <boost/asio/execution/context.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/error.hpp"

namespace web {

namespace asio = boost::asio;

// The pool that blocking work runs on. Its threads are started as work arrives, never
// more than `max_threads`: one is started when work is posted while every started thread
// is busy, and a started thread stays for the pool's life. An idle server so holds only
// the threads it needed, not the whole bound. Work is run in the order it was posted.
// `asio::post(pool, f)` runs `f` on it; `stop()` lets every thread end after the work it
// is running, and work not started by then is dropped.
class BlockingPool : public asio::execution_context {
 public:
  class executor_type;

  explicit BlockingPool(unsigned max_threads);
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;
  // Stops and joins.
  ~BlockingPool();

  executor_type get_executor() noexcept;
  unsigned max_threads() const { return max_threads_; }
  // The threads started so far, and those of them waiting for work.
  unsigned started_threads();
  unsigned idle_threads();

  void stop();
  // Waits for every started thread to end; call stop() first.
  void join();

 private:
  struct Task {
    virtual ~Task() = default;
    virtual void run() = 0;
  };
  template <class F>
  struct TaskOf final : Task {
    explicit TaskOf(F work) : f(std::move(work)) {}
    void run() override { f(); }
    F f;
  };

  // Queues `task`, starting a thread when none is free. Throws std::system_error when
  // no thread runs and none can be started.
  void submit(std::unique_ptr<Task> task);
  void work();

  const unsigned max_threads_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::unique_ptr<Task>> queue_;
  std::vector<std::thread> threads_;
  // Threads waiting for work.
  std::size_t idle_ = 0;
  bool stopped_ = false;
};

class BlockingPool::executor_type {
 public:
  explicit executor_type(BlockingPool& pool) noexcept : pool_(&pool) {}

  template <class F>
  void execute(F&& f) const {
    using Fn = std::decay_t<F>;
    pool_->submit(std::make_unique<TaskOf<Fn>>(Fn(std::forward<F>(f))));
  }
  // Work never runs inside execute().
  executor_type require(asio::execution::blocking_t::never_t) const noexcept { return *this; }
  static constexpr asio::execution::blocking_t query(asio::execution::blocking_t) noexcept {
    return asio::execution::blocking.never;
  }
  BlockingPool& query(asio::execution::context_t) const noexcept { return *pool_; }

  friend bool operator==(const executor_type& a, const executor_type& b) noexcept {
    return a.pool_ == b.pool_;
  }
  friend bool operator!=(const executor_type& a, const executor_type& b) noexcept {
    return a.pool_ != b.pool_;
  }

 private:
  BlockingPool* pool_;
};

class Runtime {
 public:
  // Makes the process's runtime: `io_threads` I/O threads (0: one per logical CPU) and a
  // blocking pool of at most max(16, 4 x CPUs) threads, started as work needs them. Fails with "Failed building the Runtime" and the reason. There is
  // one runtime per process; a second build fails.
  static base::Result<Runtime*> build(unsigned io_threads = 0);
  // The runtime built earlier; null before.
  static Runtime* current();

  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;
  ~Runtime();

  asio::io_context& io() { return io_; }
  BlockingPool& blocking() { return blocking_; }
  unsigned io_threads() const { return threads_; }

  // Runs the io_context on the calling thread and io_threads() - 1 more until it is
  // stopped; rethrows what a thread's run() threw.
  void run();

 private:
  Runtime(unsigned io_threads, unsigned blocking_threads);

  unsigned threads_;
  asio::io_context io_;
  BlockingPool blocking_;
};

// The blocking pool of the current runtime (a pool of its own when none was built, for
// tests that drive an io_context themselves).
BlockingPool& blocking_pool();

// Runs `work` on the blocking pool and resumes the awaiting coroutine on its own
// executor with `work`'s result; an exception `work` throws is rethrown there.
template <class F>
asio::awaitable<std::invoke_result_t<F&>> spawn_blocking(F work) {
  using R = std::invoke_result_t<F&>;
  using Out = std::conditional_t<std::is_void_v<R>, bool, R>;
  std::optional<Out> out;
  std::exception_ptr failure;
  co_await asio::async_initiate<const asio::use_awaitable_t<>&, void()>(
      [&](auto handler) {
        auto ex = asio::prefer(asio::get_associated_executor(handler),
                               asio::execution::outstanding_work.tracked);
        asio::post(blocking_pool(), [&, ex, handler = std::move(handler)]() mutable {
          try {
            if constexpr (std::is_void_v<R>) {
              work();
              out.emplace(true);
            } else {
              out.emplace(work());
            }
          } catch (...) {
            failure = std::current_exception();
          }
          asio::post(ex, std::move(handler));
        });
      },
      asio::use_awaitable);
  if (failure) std::rethrow_exception(failure);
  if constexpr (!std::is_void_v<R>) co_return std::move(*out);
}

}  // namespace web
