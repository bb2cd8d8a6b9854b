#include "db/handle.hpp"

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

}  // namespace detail

Handle::Handle(Database database) : database_(std::move(database)) {
  if (database_.reader_count() == 0) {
    calls_ = std::make_shared<detail::CallQueue>(database_.pool_size());
    transactions_ = calls_;
    return;
  }
  calls_ = std::make_shared<detail::CallQueue>(database_.reader_count());
  transactions_ = std::make_shared<detail::CallQueue>(database_.pool_size());
}

}  // namespace db
