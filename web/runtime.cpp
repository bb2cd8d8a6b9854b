#include "web/runtime.hpp"

#include <algorithm>
#include <atomic>
#include <system_error>
#include <vector>

namespace web {

namespace {
std::atomic<Runtime*> g_runtime{nullptr};
}  // namespace

Runtime::Runtime(unsigned io_threads, unsigned blocking_threads)
    : threads_(io_threads), io_(static_cast<int>(io_threads)), blocking_(blocking_threads) {}

Runtime::~Runtime() {
  blocking_.stop();
  blocking_.join();
}

base::Result<Runtime*> Runtime::build(unsigned io_threads) {
  if (g_runtime.load()) return base::Error("Failed building the Runtime: already built");
  unsigned cpus = std::max(1u, std::thread::hardware_concurrency());
  if (io_threads == 0) io_threads = cpus;
  // Blocking work mostly waits (on the database, the disk, the network): far more
  // threads than CPUs keep a few slow calls from holding up the rest.
  unsigned blocking = std::max(16u, 4 * cpus);
  try {
    // Never freed: handlers may still run on its threads while the process exits.
    auto* rt = new Runtime(io_threads, blocking);
    g_runtime.store(rt);
    return rt;
  } catch (const std::exception& e) {
    return base::Error("Failed building the Runtime").caused_by(base::Error(e.what()));
  }
}

Runtime* Runtime::current() { return g_runtime.load(); }

void Runtime::run() {
  std::vector<std::thread> workers;
  std::exception_ptr failure;
  std::atomic<bool> failed{false};
  auto body = [&] {
    try {
      io_.run();
    } catch (...) {
      if (!failed.exchange(true)) failure = std::current_exception();
      io_.stop();
    }
  };
  for (unsigned i = 1; i < threads_; ++i) workers.emplace_back(body);
  body();
  for (auto& t : workers) t.join();
  if (failure) std::rethrow_exception(failure);
}

asio::thread_pool& blocking_pool() {
  if (Runtime* rt = Runtime::current()) return rt->blocking();
  static asio::thread_pool own(4);
  return own;
}

}  // namespace web
