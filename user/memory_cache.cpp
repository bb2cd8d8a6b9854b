/*
 * Keeps sessions in one process-wide store, built on the first call of CACHE and shared by every
 * MemoryCache, which holds no data itself.
 */
#include "user/memory_cache.hpp"

namespace user::memory_cache {

SessionStore& CACHE() {
  static SessionStore cache(kSessionTtl, kMaxSessions);
  return cache;
}

base::Result<passport::Passport> MemoryCache::load(std::string_view token) const {
  auto found = CACHE().get(token);
  if (!found) return base::Error("restore user data failed");
  // get returned a copy, so moving out of it leaves the cached entry intact.
  return std::move(*found);
}

void MemoryCache::update_cache(std::string token, const passport::Passport& passport) {
  CACHE().insert(std::move(token), passport);
}

}  // namespace user::memory_cache
