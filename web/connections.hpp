#pragma once
// The table of open connections that lets the server stay reachable when clients hold
// connections without using them: past the table's capacity, the connection that has
// waited longest for its client (for a request head, a keep-alive request, an HTTP/2
// stream) is closed to make room. Connections that are serving a request are never
// closed this way. Internal to the server.

#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace web {

class ConnectionTable : public std::enable_shared_from_this<ConnectionTable> {
 public:
  // One connection's entry. Its connection calls `waiting` and `working` from its own
  // strand, for every request: they cost an atomic store and take no lock. The entry
  // leaves the table when the last holder lets it go.
  class Slot : public std::enable_shared_from_this<Slot> {
   public:
    Slot(std::shared_ptr<ConnectionTable> table, boost::asio::any_io_executor strand);
    ~Slot();
    Slot(const Slot&) = delete;
    Slot& operator=(const Slot&) = delete;

    // How the connection is closed when it is evicted; run on the connection's strand.
    // Set it on that strand, and clear it (an empty function) there before what it
    // refers to goes away.
    void set_closer(std::function<void()> close) { close_ = std::move(close); }
    // The connection waits for its client from now on and may be evicted.
    void waiting();
    // The connection serves a request and is not evicted.
    void working() { wait_.store(0, std::memory_order_relaxed); }

   private:
    friend class ConnectionTable;
    std::shared_ptr<ConnectionTable> table_;
    boost::asio::any_io_executor strand_;
    std::function<void()> close_;  // touched on the strand only
    // 0 while working; else when the wait began, made unique per slot (see `waiting`).
    std::atomic<uint64_t> wait_{0};
    uint64_t chosen_ = 0;  // the wait an eviction chose; guarded by the table's mutex
    size_t index_ = 0;     // in the table's list; guarded by the table's mutex
    uint16_t waits_ = 0;   // touched on the strand only
  };

  static std::shared_ptr<ConnectionTable> make(size_t capacity);

  // Enters a new connection whose handlers run on `strand`.
  std::shared_ptr<Slot> open(boost::asio::any_io_executor strand);
  size_t capacity() const { return capacity_; }
  size_t size() const;
  // Whether a connection waits for its client and could be evicted.
  bool has_waiting() const;
  // Closes the connection that has waited longest, if one waits; true when one did.
  bool evict_longest_waiting();

 private:
  explicit ConnectionTable(size_t capacity) : capacity_(capacity) {}
  void leave(Slot* slot);
  // The slot that has waited longest and was not chosen yet, or null. Takes the lock.
  Slot* longest_waiting_locked() const;

  const size_t capacity_;
  mutable std::mutex mutex_;
  std::vector<Slot*> slots_;
};

}  // namespace web
