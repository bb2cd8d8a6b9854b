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

Handle::Handle(Database database)
    : database_(std::move(database)),
      calls_(
          std::make_shared<detail::CallQueue>(database_.pool_size() + database_.reader_count())) {}

}  // namespace db
