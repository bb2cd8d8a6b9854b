#pragma once
// The zones each user was found to own, remembered for a short time so that the zone
// check of a zone route need not ask the database on every request.
//
// Only what the database confirmed is remembered (a user's own zone, found by its id and
// the user's id); a zone that was not found is asked for again on every request, so a
// refusal is never cached and the cache can only ever admit a user into a zone that the
// database showed to be theirs. This server never deletes a zone nor gives it another
// owner, so an entry stays true for its life; the time bound limits how long a change
// made to the database from outside (a shell, a restore) takes to be seen.
//
// An entry is dropped `kZoneAccessTtl` after the check that stored it (reading does not
// extend it), or, while more than `kMaxZoneAccess` pairs are held, oldest first.

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "user/memory_cache.hpp"

namespace user::zone_access {

inline constexpr std::chrono::seconds kZoneAccessTtl{30};
inline constexpr size_t kMaxZoneAccess = 100000;

class ZoneAccessCache {
 public:
  explicit ZoneAccessCache(
      memory_cache::ExpiringStore<bool>::Clock clock = &std::chrono::steady_clock::now)
      : store_(kZoneAccessTtl, kMaxZoneAccess, std::move(clock)) {}

  // Whether user `uid` was found to own zone `zone_id` within the time bound.
  bool owns(std::string_view uid, std::string_view zone_id) const;
  // Remembers that the database found zone `zone_id` to be user `uid`'s.
  void remember(std::string_view uid, std::string_view zone_id);
  // Pairs held, expired ones not yet dropped included.
  size_t size() const { return store_.size(); }
  // Forgets every pair (for a database replaced under a running process, and tests).
  void clear() { store_.clear(); }

 private:
  memory_cache::ExpiringStore<bool> store_;
};

// The process-wide cache of the zone check.
ZoneAccessCache& ZONE_ACCESS();

}  // namespace user::zone_access
