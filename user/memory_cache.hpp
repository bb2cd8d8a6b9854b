#pragma once
// The in-memory session cache: token → passport, each entry valid for a fixed time
// from its insertion (reading does not extend it), at most a fixed number of entries.

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>

#include "user/passport.hpp"

namespace user::memory_cache {

class SessionStore {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  using Clock = std::function<TimePoint()>;

  // Entries live `ttl` from their insertion; beyond `max_entries` the oldest go first.
  SessionStore(std::chrono::seconds ttl, size_t max_entries,
               Clock clock = &std::chrono::steady_clock::now);
  SessionStore(const SessionStore&) = delete;
  SessionStore& operator=(const SessionStore&) = delete;

  // Stores `passport` under `token` as the newest entry, replacing an earlier one, then
  // drops expired entries and, while more than `max_entries` remain, the oldest.
  void insert(std::string token, passport::Passport passport);
  // The passport under `token` unless it is missing or expired.
  std::optional<passport::Passport> get(std::string_view token) const;
  // Entries held, expired ones not yet dropped included.
  size_t size() const;
  // Drops every expired entry. Inserts do this themselves, so expired sessions cannot
  // pile up without a thread of our own.
  void sweep();

 private:
  struct Entry {
    passport::Passport passport;
    TimePoint expires;
    uint64_t seq;  // the insertion this entry came from
  };
  // Tokens spread over shards so concurrent lookups rarely wait on one lock.
  static constexpr size_t kShards = 16;
  struct Shard {
    mutable std::mutex mu;
    std::unordered_map<std::string, Entry> entries;
  };
  // One insertion, in insertion order. A token inserted again leaves its older record
  // behind; that record no longer matches the entry's seq and is dropped unused.
  struct Inserted {
    std::string token;
    uint64_t seq;
  };
  Shard& shard_of(std::string_view token) const;
  // Drops records from the oldest end while they are stale, expired, or over the bound.
  // Requires order_mu_. Every record is dropped once, so inserts cost O(1) amortised.
  void trim(TimePoint now);

  std::chrono::seconds ttl_;
  size_t max_entries_;
  Clock clock_;
  mutable std::array<Shard, kShards> shards_;
  // Lock order: order_mu_ before any shard's mu.
  std::mutex order_mu_;
  std::deque<Inserted> order_;
  uint64_t next_seq_ = 0;
};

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
