#pragma once
// A value replaced at run time and read without locks: readers keep the value they
// took until they drop it, while a writer swaps in a new one.

#include <atomic>
#include <memory>

namespace base {

template <class T>
class Slot {
 public:
  Slot() = default;
  explicit Slot(std::shared_ptr<const T> initial) : value_(std::move(initial)) {}
  Slot(const Slot&) = delete;
  Slot& operator=(const Slot&) = delete;

  // The current value, or nullptr while nothing was stored.
  std::shared_ptr<const T> load() const { return value_.load(std::memory_order_acquire); }
  void store(std::shared_ptr<const T> value) {
    value_.store(std::move(value), std::memory_order_release);
  }

 private:
  std::atomic<std::shared_ptr<const T>> value_;
};

// The process-wide published instance of a settings record `T`: published at start,
// read without locks; nullptr until something was published.
template <class T>
class Published {
 public:
  // Publishes `value` and returns what readers now take.
  static std::shared_ptr<const T> publish(T value) {
    auto published = std::make_shared<const T>(std::move(value));
    slot().store(published);
    return published;
  }
  static std::shared_ptr<const T> shared() { return slot().load(); }

 private:
  static Slot<T>& slot() {
    static Slot<T> s;
    return s;
  }
};

}  // namespace base
