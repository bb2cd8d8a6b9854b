// The zone check's cache: it admits exactly the pairs the database confirmed, for a
// bounded time.
#include "user/zone_access.hpp"

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace user::zone_access {
namespace {

TEST(ZoneAccessCacheTest, OnlyConfirmedPairsAreAdmittedUntilTheyExpire) {
  std::chrono::steady_clock::time_point now{};
  ZoneAccessCache cache([&] { return now; });
  EXPECT_FALSE(cache.owns("user1", "zone1"));
  cache.remember("user1", "zone1");
  EXPECT_TRUE(cache.owns("user1", "zone1"));
  // Neither another user of the zone nor another zone of the user, however the ids
  // split.
  EXPECT_FALSE(cache.owns("user2", "zone1"));
  EXPECT_FALSE(cache.owns("user1", "zone2"));
  EXPECT_FALSE(cache.owns("user1z", "one1"));
  EXPECT_FALSE(cache.owns("user", "1zone1"));
  now += kZoneAccessTtl - 1s;
  EXPECT_TRUE(cache.owns("user1", "zone1"));
  now += 1s;
  EXPECT_FALSE(cache.owns("user1", "zone1"));
  cache.remember("user1", "zone1");
  cache.clear();
  EXPECT_FALSE(cache.owns("user1", "zone1"));
}

}  // namespace
}  // namespace user::zone_access
