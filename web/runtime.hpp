#pragma once
// The runtime: one io_context run by one thread per logical CPU, and the blocking pool
// on which work that blocks (database statements, file and process I/O, outbound HTTP)
// runs while the I/O threads go on serving.

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <exception>
#include <memory>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>

#include "base/error.hpp"

namespace web {

namespace asio = boost::asio;

class Runtime {
 public:
  // Makes the process's runtime: `io_threads` I/O threads (0: one per logical CPU) and a
  // blocking pool. Fails with "Failed building the Runtime" and the reason. There is
  // one runtime per process; a second build fails.
  static base::Result<Runtime*> build(unsigned io_threads = 0);
  // The runtime built earlier; null before.
  static Runtime* current();

  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;
  ~Runtime();

  asio::io_context& io() { return io_; }
  asio::thread_pool& blocking() { return blocking_; }
  unsigned io_threads() const { return threads_; }

  // Runs the io_context on the calling thread and io_threads() - 1 more until it is
  // stopped; rethrows what a thread's run() threw.
  void run();

 private:
  Runtime(unsigned io_threads, unsigned blocking_threads);

  unsigned threads_;
  asio::io_context io_;
  asio::thread_pool blocking_;
};

// The blocking pool of the current runtime (a pool of its own when none was built, for
// tests that drive an io_context themselves).
asio::thread_pool& blocking_pool();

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
