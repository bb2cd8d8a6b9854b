#pragma once
// The in-memory session cache: token → passport, each entry valid for a fixed time
// from its insertion (reading does not extend it).

#include <array>
#include <chrono>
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

  explicit SessionStore(std::chrono::seconds ttl, Clock clock = &std::chrono::steady_clock::now);
  SessionStore(const SessionStore&) = delete;
  SessionStore& operator=(const SessionStore&) = delete;

  void insert(std::string token, passport::Passport passport);
  // The passport under `token` unless it is missing or expired.
  std::optional<passport::Passport> get(std::string_view token) const;
  // Entries held, expired ones not yet swept included.
  size_t size() const;
  // Removes every expired entry. Runs by itself from `insert` once per sweep interval,
  // so expired sessions cannot pile up without a thread of our own.
  void sweep();

 private:
  struct Entry {
    passport::Passport passport;
    TimePoint expires;
  };
  // Tokens spread over shards so concurrent requests rarely wait on one lock.
  static constexpr size_t kShards = 16;
  struct Shard {
    mutable std::mutex mu;
    std::unordered_map<std::string, Entry> entries;
  };
  Shard& shard_of(std::string_view token) const;

  std::chrono::seconds ttl_;
  Clock clock_;
  mutable std::array<Shard, kShards> shards_;
  std::mutex sweep_mu_;
  TimePoint next_sweep_;
};

// The process-wide session cache: 86,400 seconds from sign-in.
SessionStore& CACHE();
inline constexpr std::chrono::seconds kSessionTtl{86400};

// The session store over CACHE.
class MemoryCache : public passport::UserCache {
 public:
  base::Result<passport::Passport> load(std::string_view token) const override;
  void update_cache(std::string token, const passport::Passport& passport) override;
};

}  // namespace user::memory_cache
