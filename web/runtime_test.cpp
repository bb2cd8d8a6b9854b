#include "web/runtime.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <stdexcept>

namespace web {
namespace {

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

}  // namespace
}  // namespace web
