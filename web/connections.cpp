#include "web/connections.hpp"

#include <boost/asio/post.hpp>
#include <chrono>

namespace web {

ConnectionTable::Slot::Slot(std::shared_ptr<ConnectionTable> table,
                            boost::asio::any_io_executor strand)
    : table_(std::move(table)), strand_(std::move(strand)) {}

ConnectionTable::Slot::~Slot() { table_->leave(this); }

void ConnectionTable::Slot::waiting() {
  // Microseconds of the steady clock above a count of this slot's waits: later waits
  // compare later, and two waits of one slot never look the same.
  auto us = std::chrono::duration_cast<std::chrono::microseconds>(
                std::chrono::steady_clock::now().time_since_epoch())
                .count();
  if (++waits_ == 0) waits_ = 1;
  wait_.store((static_cast<uint64_t>(us) << 16) | waits_, std::memory_order_relaxed);
}

std::shared_ptr<ConnectionTable> ConnectionTable::make(size_t capacity) {
  return std::shared_ptr<ConnectionTable>(new ConnectionTable(capacity));
}

std::shared_ptr<ConnectionTable::Slot> ConnectionTable::open(boost::asio::any_io_executor strand) {
  auto slot = std::make_shared<Slot>(shared_from_this(), std::move(strand));
  std::lock_guard lock(mutex_);
  slot->index_ = slots_.size();
  slots_.push_back(slot.get());
  return slot;
}

size_t ConnectionTable::size() const {
  std::lock_guard lock(mutex_);
  return slots_.size();
}

ConnectionTable::Slot* ConnectionTable::longest_waiting_locked() const {
  Slot* best = nullptr;
  uint64_t best_wait = UINT64_MAX;
  for (Slot* slot : slots_) {
    uint64_t wait = slot->wait_.load(std::memory_order_relaxed);
    if (wait != 0 && wait != slot->chosen_ && wait < best_wait) {
      best = slot;
      best_wait = wait;
    }
  }
  return best;
}

bool ConnectionTable::has_waiting() const {
  std::lock_guard lock(mutex_);
  return longest_waiting_locked() != nullptr;
}

bool ConnectionTable::evict_longest_waiting() {
  std::shared_ptr<Slot> victim;
  uint64_t wait = 0;
  {
    std::lock_guard lock(mutex_);
    while (!victim) {
      Slot* slot = longest_waiting_locked();
      if (slot == nullptr) return false;
      wait = slot->wait_.load(std::memory_order_relaxed);
      slot->chosen_ = wait;
      // A slot whose last holder is letting it go leaves by itself.
      victim = slot->weak_from_this().lock();
    }
  }
  boost::asio::post(victim->strand_, [victim, wait] {
    // The connection may have taken up a request since it was chosen: it stays.
    if (victim->wait_.load(std::memory_order_relaxed) != wait) return;
    // A copy: closing may clear the slot's own function.
    if (auto close = victim->close_) close();
  });
  return true;
}

void ConnectionTable::leave(Slot* slot) {
  std::lock_guard lock(mutex_);
  Slot* last = slots_.back();
  slots_[slot->index_] = last;
  last->index_ = slot->index_;
  slots_.pop_back();
}

}  // namespace web
