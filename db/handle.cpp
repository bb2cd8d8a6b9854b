#include "db/handle.hpp"

#include <algorithm>
#include <vector>

namespace db {
namespace detail {

void CallQueue::push(std::function<void()> call) {
  {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
    if (workers_ == limit_) return;
    ++workers_;
  }
  web::asio::post(web::blocking_pool(), [self = shared_from_this()] { self->work(); });
}

void CallQueue::work() {
  for (;;) {
    std::function<void()> call;
    {
      std::lock_guard lock(mutex_);
      if (calls_.empty()) {
        --workers_;
        return;
      }
      call = std::move(calls_.front());
      calls_.pop_front();
    }
    call();
  }
}

void TransactionGroups::push(Job job) {
  {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
    if (working_) return;
    working_ = true;
  }
  web::asio::post(web::blocking_pool(), [self = shared_from_this()] { self->work(); });
}

void TransactionGroups::work() {
  std::vector<Job> group;
  for (;;) {
    group.clear();
    {
      std::lock_guard lock(mutex_);
      if (jobs_.empty()) {
        working_ = false;
        return;
      }
      const size_t n = std::min(jobs_.size(), kMaxGroup);
      for (size_t i = 0; i < n; ++i) {
        group.push_back(std::move(jobs_.front()));
        jobs_.pop_front();
      }
    }
    if (group.size() == 1) {
      group.front().run(database_);
      group.front().done();
      continue;
    }
    // The jobs that ran in the group; those after its first failure go back to the
    // front of the queue, in order.
    size_t ran = 0;
    base::Status committed = database_.with_transaction([&](Executor& tx) -> base::Status {
      while (ran < group.size()) {
        if (!group[ran++].run(tx)) break;
      }
      return {};
    });
    if (ran < group.size()) {
      std::lock_guard lock(mutex_);
      for (size_t i = group.size(); i > ran; --i) jobs_.push_front(std::move(group[i - 1]));
    }
    group.resize(ran);
    if (!committed.ok()) {
      for (Job& job : group) job.run(database_);
    }
    for (Job& job : group) job.done();
  }
}

}  // namespace detail

namespace {

// The last write generation taken by any handle of the process.
std::atomic<uint64_t> last_generation{0};

uint64_t fresh_generation() { return last_generation.fetch_add(1, std::memory_order_relaxed) + 1; }

}  // namespace

void Handle::advance(std::atomic<uint64_t>* generation) {
  // Two calls that return at once may store their values in either order: each value is
  // new, which is all that a reader compares.
  if (generation != nullptr) generation->store(fresh_generation(), std::memory_order_release);
}

Handle::Handle(Database database)
    : database_(std::move(database)),
      generation_(std::make_shared<std::atomic<uint64_t>>(fresh_generation())) {
  if (database_.reader_count() == 0) {
    calls_ = std::make_shared<detail::CallQueue>(database_.pool_size());
    transactions_ = calls_;
    return;
  }
  calls_ = std::make_shared<detail::CallQueue>(database_.reader_count());
  transactions_ = std::make_shared<detail::CallQueue>(database_.pool_size());
  // An SQLite file: its one writer takes the transactions, in groups.
  if (database_.backend() == Backend::Sqlite && database_.pool_size() == 1) {
    groups_ = std::make_shared<detail::TransactionGroups>(database_);
  }
}

}  // namespace db
