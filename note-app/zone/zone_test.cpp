/*
 * Runs the zone service on a temporary database and checks the JSON form of a zone without one.
 * The service tests get their zones by listing, since a user's first listing creates one. They
 * look at the returned values, the error texts and the number of rows left in the table.
 */
#include "note-app/zone/zone.hpp"

#include <gtest/gtest.h>

#include "migration/testing/temp_database.hpp"
#include "note-entity/entity/zone.hpp"

using roro_vor::zone::zone::Zone;
using roro_vor::zone::zone::ZoneInfo;

namespace {

class ZoneTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(temp_.ok()); }
  // Counts the rows of all users, so an extra zone shows up whoever owns it.
  size_t zone_rows() {
    namespace z = zeva_dizadu::entity::zone;
    return db_->query(db::Select(z::Entity{})).value().size();
  }
  migration::testing::TempDatabase temp_;
  db::Database* db_ = &temp_.db();
};

TEST_F(ZoneTest, FirstListingCreatesOneDefaultZoneAndLaterOnesOnlyRead) {
  Zone zone = Zone::create(*db_);
  auto first = zone.user_zones("u1");
  ASSERT_TRUE(first.ok()) << first.error().one_line();
  ASSERT_EQ(first->size(), 1u);
  EXPECT_EQ((*first)[0].name, "我的空间");
  EXPECT_EQ((*first)[0].is_default, 1);
  auto second = zone.user_zones("u1");
  ASSERT_EQ(second->size(), 1u);
  // The same id shows that the second listing read the stored zone.
  EXPECT_EQ((*second)[0].id, (*first)[0].id);
  EXPECT_EQ(zone_rows(), 1u);
}

TEST_F(ZoneTest, TheZoneCheckTellsNoOneWhoseZoneItIs) {
  Zone zone = Zone::create(*db_);
  std::string mine = zone.user_zones("me")->at(0).id;
  std::string theirs = zone.user_zones("them")->at(0).id;
  EXPECT_TRUE(zone.ensure_user_zone("me", mine).ok());
  auto other = zone.ensure_user_zone("me", theirs);
  auto missing = zone.ensure_user_zone("me", "AAAAAAAAAAAAAAAA");
  ASSERT_FALSE(other.ok());
  ASSERT_FALSE(missing.ok());
  // The two messages differ only in the id the caller sent, so a refusal does not reveal that the
  // zone exists.
  EXPECT_EQ(other.error().one_line(), "not found zone: " + theirs);
  EXPECT_EQ(missing.error().one_line(), "not found zone: AAAAAAAAAAAAAAAA");
  // fetch has no owner condition.
  auto fetched = zone.fetch(theirs);
  ASSERT_TRUE(fetched.ok());
  EXPECT_TRUE(fetched->has_value());
  EXPECT_FALSE(zone.fetch("nope")->has_value());
}

TEST(ZoneInfoTest, JsonForm) {
  using namespace std::chrono;
  auto at = [](int64_t ns) {
    return db::UtcDateTime(sys_days{year{2022} / 12 / 26} + hours{8}) + nanoseconds{ns};
  };
  // Fraction digits come in groups of three: 120000000 ns is 120 ms and takes 3, 120000 ns is 120
  // µs and takes 6, 1234567 ns needs all 9.
  struct Case {
    int64_t ns;
    const char* text;
  } cases[] = {
      {0, "2022-12-26T08:00:00Z"},
      {120000000, "2022-12-26T08:00:00.120Z"},
      {120000, "2022-12-26T08:00:00.000120Z"},
      {1234567, "2022-12-26T08:00:00.001234567Z"},
  };
  for (const auto& c : cases) {
    nlohmann::json j = ZoneInfo{"zid", at(c.ns), "名", 1};
    EXPECT_EQ(j.dump(), std::string(R"({"id":"zid","is_default":1,"name":"名","update_at":")") +
                            c.text + "\"}");
  }
}

}  // namespace
