#include "web/connections.hpp"

#include <boost/asio/post.hpp>

namespace web {

ConnectionTable::Slot::Slot(std::shared_ptr<ConnectionTable> table,
                            boost::asio::any_io_executor strand)
    : table_(std::move(table)), strand_(std::move(strand)) {}

ConnectionTable::Slot::~Slot() { table_->leave(this); }

void ConnectionTable::Slot::waiting() {
  std::lock_guard lock(table_->mutex_);
  if (waits_) table_->waiting_.erase({since_, this});
  waits_ = true;
  since_ = Clock::now();
  ++wait_number_;
  table_->waiting_.insert({since_, this});
}

void ConnectionTable::Slot::working() {
  std::lock_guard lock(table_->mutex_);
  if (waits_) table_->waiting_.erase({since_, this});
  waits_ = false;
  ++wait_number_;
}

std::shared_ptr<ConnectionTable> ConnectionTable::make(size_t capacity) {
  return std::shared_ptr<ConnectionTable>(new ConnectionTable(capacity));
}

std::shared_ptr<ConnectionTable::Slot> ConnectionTable::open(boost::asio::any_io_executor strand) {
  {
    std::lock_guard lock(mutex_);
    ++open_;
  }
  return std::make_shared<Slot>(shared_from_this(), std::move(strand));
}

size_t ConnectionTable::size() const {
  std::lock_guard lock(mutex_);
  return open_;
}

bool ConnectionTable::has_waiting() const {
  std::lock_guard lock(mutex_);
  return !waiting_.empty();
}

bool ConnectionTable::evict_longest_waiting() {
  std::shared_ptr<Slot> victim;
  uint64_t number = 0;
  {
    std::lock_guard lock(mutex_);
    while (!waiting_.empty() && !victim) {
      Slot* slot = waiting_.begin()->second;
      waiting_.erase(waiting_.begin());
      slot->waits_ = false;
      // A slot whose last holder is letting it go leaves by itself.
      victim = slot->weak_from_this().lock();
      number = slot->wait_number_;
    }
  }
  if (!victim) return false;
  boost::asio::post(victim->strand_, [victim, number] {
    {
      // The connection may have taken up a request since it was chosen: it stays.
      std::lock_guard lock(victim->table_->mutex_);
      if (victim->wait_number_ != number) return;
    }
    // A copy: closing may clear the slot's own function.
    if (auto close = victim->close_) close();
  });
  return true;
}

void ConnectionTable::leave(Slot* slot) {
  std::lock_guard lock(mutex_);
  if (slot->waits_) waiting_.erase({slot->since_, slot});
  --open_;
}

}  // namespace web
