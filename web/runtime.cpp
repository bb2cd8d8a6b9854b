#include "web/runtime.hpp"

#include <algorithm>
#include <atomic>
#include <system_error>
#include <vector>

namespace web {

BlockingPool::BlockingPool(unsigned max_threads) : max_threads_(std::max(1u, max_threads)) {}

BlockingPool::~BlockingPool() {
  stop();
  join();
  // The services of the context (none is expected) go before the queue they could use.
  shutdown();
  destroy();
}

BlockingPool::executor_type BlockingPool::get_executor() noexcept { return executor_type(*this); }

unsigned BlockingPool::started_threads() {
  std::lock_guard lock(mutex_);
  return static_cast<unsigned>(threads_.size());
}

unsigned BlockingPool::idle_threads() {
  std::lock_guard lock(mutex_);
  return static_cast<unsigned>(idle_);
}

void BlockingPool::submit(std::unique_ptr<Task> task) {
  std::lock_guard lock(mutex_);
  queue_.push_back(std::move(task));
  if (stopped_) return;
  // Every waiting thread takes one queued task; a task beyond them needs a new thread.
  if (queue_.size() > idle_ && threads_.size() < max_threads_) {
    try {
      threads_.emplace_back([this] { work(); });
    } catch (const std::system_error&) {
      // The threads that run take the task in their turn; with none, nothing would.
      if (threads_.empty()) {
        queue_.pop_back();
        throw;
      }
    }
  }
  wake_.notify_one();
}

void BlockingPool::work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    while (queue_.empty() && !stopped_) {
      ++idle_;
      wake_.wait(lock);
      --idle_;
    }
    if (stopped_) return;
    std::unique_ptr<Task> task = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    task->run();
    // What the task held goes while the pool is not locked.
    task.reset();
    lock.lock();
  }
}

void BlockingPool::stop() {
  std::lock_guard lock(mutex_);
  stopped_ = true;
  wake_.notify_all();
}

void BlockingPool::join() {
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mutex_);
    threads.swap(threads_);
  }
  for (auto& t : threads) {
    if (t.get_id() != std::this_thread::get_id()) t.join();
    else t.detach();
  }
}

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

BlockingPool& blocking_pool() {
  if (Runtime* rt = Runtime::current()) return rt->blocking();
  static BlockingPool own(4);
  return own;
}

}  // namespace web
