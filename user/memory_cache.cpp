#include "user/memory_cache.hpp"

namespace user::memory_cache {

SessionStore::SessionStore(std::chrono::seconds ttl, size_t max_entries, Clock clock)
    : ttl_(ttl), max_entries_(max_entries), clock_(std::move(clock)) {}

SessionStore::Shard& SessionStore::shard_of(std::string_view token) const {
  return shards_[std::hash<std::string_view>{}(token) % kShards];
}

void SessionStore::insert(std::string token, passport::Passport passport) {
  TimePoint now = clock_();
  std::lock_guard order(order_mu_);
  uint64_t seq = next_seq_++;
  {
    Shard& shard = shard_of(token);
    std::lock_guard lock(shard.mu);
    shard.entries.insert_or_assign(token, Entry{std::move(passport), now + ttl_, seq});
  }
  order_.push_back(Inserted{std::move(token), seq});
  trim(now);
}

void SessionStore::trim(TimePoint now) {
  // Records count against the bound even when stale, so the queue itself stays bounded
  // however often one token is inserted again.
  while (!order_.empty()) {
    const Inserted& oldest = order_.front();
    bool over = order_.size() > max_entries_;
    Shard& shard = shard_of(oldest.token);
    {
      std::lock_guard lock(shard.mu);
      auto it = shard.entries.find(oldest.token);
      bool current = it != shard.entries.end() && it->second.seq == oldest.seq;
      // Every entry lives the same time, so entries expire in insertion order: the
      // first one that is current and unexpired ends the trim.
      if (current && !over && now < it->second.expires) return;
      if (current) shard.entries.erase(it);
    }
    order_.pop_front();
  }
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
  std::lock_guard order(order_mu_);
  trim(clock_());
}

SessionStore& CACHE() {
  static SessionStore cache(kSessionTtl, kMaxSessions);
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
