#include "user/memory_cache.hpp"

namespace user::memory_cache {
namespace {
constexpr std::chrono::seconds kSweepInterval{60};
}  // namespace

SessionStore::SessionStore(std::chrono::seconds ttl, Clock clock)
    : ttl_(ttl), clock_(std::move(clock)), next_sweep_(clock_() + kSweepInterval) {}

SessionStore::Shard& SessionStore::shard_of(std::string_view token) const {
  return shards_[std::hash<std::string_view>{}(token) % kShards];
}

void SessionStore::insert(std::string token, passport::Passport passport) {
  TimePoint now = clock_();
  {
    Shard& shard = shard_of(token);
    std::lock_guard lock(shard.mu);
    shard.entries.insert_or_assign(std::move(token), Entry{std::move(passport), now + ttl_});
  }
  bool due = false;
  {
    std::lock_guard lock(sweep_mu_);
    if (now >= next_sweep_) {
      next_sweep_ = now + kSweepInterval;
      due = true;
    }
  }
  if (due) sweep();
}

std::optional<passport::Passport> SessionStore::get(std::string_view token) const {
  TimePoint now = clock_();
  Shard& shard = shard_of(token);
  std::lock_guard lock(shard.mu);
  auto it = shard.entries.find(std::string(token));
  if (it == shard.entries.end() || now >= it->second.expires) return std::nullopt;
  return it->second.passport;
}

size_t SessionStore::size() const {
  size_t n = 0;
  for (auto& shard : shards_) {
    std::lock_guard lock(shard.mu);
    n += shard.entries.size();
  }
  return n;
}

void SessionStore::sweep() {
  TimePoint now = clock_();
  for (auto& shard : shards_) {
    std::lock_guard lock(shard.mu);
    std::erase_if(shard.entries, [&](const auto& kv) { return now >= kv.second.expires; });
  }
}

SessionStore& CACHE() {
  static SessionStore cache(kSessionTtl);
  return cache;
}

base::Result<passport::Passport> MemoryCache::load(std::string_view token) const {
  auto found = CACHE().get(token);
  if (!found) return base::Error("restore user data failed");
  return std::move(*found);
}

void MemoryCache::update_cache(std::string token, const passport::Passport& passport) {
  CACHE().insert(std::move(token), passport);
}

}  // namespace user::memory_cache
