/*
 * Checks that a user state is stored as its number and that reading refuses numbers without a
 * member, with the wording of the error.
 */
#include "entity/entity_extend/user_state.hpp"

#include <gtest/gtest.h>

namespace entity::entity_extend::user_state {
namespace {

TEST(UserStateStored, ReadsTheThreeMembersAndRefusesOthers) {
  EXPECT_EQ(*db::from_value<UserState>(db::Value(0), "state"), UserState::Active);
  EXPECT_EQ(*db::from_value<UserState>(db::Value(1), "state"), UserState::Locked);
  EXPECT_EQ(*db::from_value<UserState>(db::Value(2), "state"), UserState::Frozen);
  EXPECT_EQ(db::Value(UserState::Frozen), db::Value(2));
  // 3 and -1 lie just outside the members 0 to 2, one on either side.
  for (int64_t stored : {3, -1}) {
    auto read = db::from_value<UserState>(db::Value(stored), "state");
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error().one_line(),
              "Type Error: unexpected value for UserState enum: " + std::to_string(stored));
  }
  // Read as a 16-bit integer first: a wider number is out of range, not a member.
  auto wide = db::from_value<UserState>(db::Value(70000), "state");
  ASSERT_FALSE(wide.ok());
  // The range check has to come before the narrowing cast, which would turn 65537 into 1 and so
  // into `Locked`.
  EXPECT_EQ(wide.error().one_line(),
            R"(Type Error: column "state" holds 70000, out of range for 16-bit integer)");
}

}  // namespace
}  // namespace entity::entity_extend::user_state
