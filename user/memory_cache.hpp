#pragma once
// The in-memory session cache: token → passport, each entry valid for a fixed time
// from its insertion (reading does not extend it), at most a fixed number of entries.
// The store itself serves other bounded caches of the same kind (user/zone_access.hpp).

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string_view>
#include <string>
#include <unordered_map>

#include "user/passport.hpp"

namespace user::memory_cache {

// Text key → value, each entry valid for a fixed time from its insertion (reading does
// not extend it), at most a fixed number of entries; safe from any thread.
template <class Value>
class ExpiringStore {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  using Clock = std::function<TimePoint()>;

  // Entries live `ttl` from their insertion; beyond `max_entries` the oldest go first.
  ExpiringStore(std::chrono::seconds ttl, size_t max_entries,
                Clock clock = &std::chrono::steady_clock::now)
      : ttl_(ttl), max_entries_(max_entries), clock_(std::move(clock)) {}
  ExpiringStore(const ExpiringStore&) = delete;
  ExpiringStore& operator=(const ExpiringStore&) = delete;

  // Stores `value` under `key` as the newest entry, replacing an earlier one, then drops
  // expired entries and, while more than `max_entries` remain, the oldest.
  void insert(std::string key, Value value) {
    TimePoint now = clock_();
    std::lock_guard order(order_mu_);
    uint64_t seq = next_seq_++;
    {
      Shard& shard = shard_of(key);
      std::lock_guard lock(shard.mu);
      shard.entries.insert_or_assign(key, Entry{std::move(value), now + ttl_, seq});
    }
    order_.push_back(Inserted{std::move(key), seq});
    trim(now);
  }
  // The value under `key` unless it is missing or expired.
  std::optional<Value> get(std::string_view key) const {
    TimePoint now = clock_();
    Shard& shard = shard_of(key);
    std::lock_guard lock(shard.mu);
    auto it = shard.entries.find(key);
    if (it == shard.entries.end() || now >= it->second.expires) return std::nullopt;
    return it->second.value;
  }
  // Entries held, expired ones not yet dropped included.
  size_t size() const {
    size_t n = 0;
    for (auto& shard : shards_) {
      std::lock_guard lock(shard.mu);
      n += shard.entries.size();
    }
    return n;
  }
  // Drops every expired entry. Inserts do this themselves, so expired entries cannot
  // pile up without a thread of our own.
  void sweep() {
    std::lock_guard order(order_mu_);
    trim(clock_());
  }
  // Drops every entry.
  void clear() {
    std::lock_guard order(order_mu_);
    for (auto& shard : shards_) {
      std::lock_guard lock(shard.mu);
      shard.entries.clear();
    }
    order_.clear();
  }

 private:
  struct Entry {
    Value value;
    TimePoint expires;
    uint64_t seq;  // the insertion this entry came from
  };
  struct KeyHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  // Keys spread over shards so concurrent lookups rarely wait on one lock.
  static constexpr size_t kShards = 16;
  struct Shard {
    mutable std::mutex mu;
    std::unordered_map<std::string, Entry, KeyHash, std::equal_to<>> entries;
  };
  // One insertion, in insertion order. A key inserted again leaves its older record
  // behind; that record no longer matches the entry's seq and is dropped unused.
  struct Inserted {
    std::string key;
    uint64_t seq;
  };
  Shard& shard_of(std::string_view key) const { return shards_[KeyHash{}(key) % kShards]; }
  // Drops records from the oldest end while they are stale, expired, or over the bound.
  // Requires order_mu_. Every record is dropped once, so inserts cost O(1) amortised.
  void trim(TimePoint now) {
    // Records count against the bound even when stale, so the queue itself stays bounded
    // however often one key is inserted again.
    while (!order_.empty()) {
      const Inserted& oldest = order_.front();
      bool over = order_.size() > max_entries_;
      Shard& shard = shard_of(oldest.key);
      {
        std::lock_guard lock(shard.mu);
        auto it = shard.entries.find(oldest.key);
        bool current = it != shard.entries.end() && it->second.seq == oldest.seq;
        // Every entry lives the same time, so entries expire in insertion order: the
        // first one that is current and unexpired ends the trim.
        if (current && !over && now < it->second.expires) return;
        if (current) shard.entries.erase(it);
      }
      order_.pop_front();
    }
  }

  std::chrono::seconds ttl_;
  size_t max_entries_;
  Clock clock_;
  mutable std::array<Shard, kShards> shards_;
  // Lock order: order_mu_ before any shard's mu.
  std::mutex order_mu_;
  std::deque<Inserted> order_;
  uint64_t next_seq_ = 0;
};

// Session token → passport.
using SessionStore = ExpiringStore<passport::Passport>;

// The process-wide session cache: 86,400 seconds from sign-in, at most kMaxSessions
// live sessions.
SessionStore& CACHE();
inline constexpr std::chrono::seconds kSessionTtl{86400};
inline constexpr size_t kMaxSessions = 100000;

// The session store over CACHE.
class MemoryCache : public passport::UserCache {
 public:
  base::Result<passport::Passport> load(std::string_view token) const override;
  void update_cache(std::string token, const passport::Passport& passport) override;
};

}  // namespace user::memory_cache
