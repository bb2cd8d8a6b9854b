/*
 * Runs the account operations of User against a temporary database and checks what a later read
 * gives back. Each test creates accounts through User::create, then fetches the identity by
 * account name and tries passwords on it. States that the tests need are written straight into the
 * table, behind User's back.
 */
#include "user/user.hpp"

#include <gtest/gtest.h>

#include "entity/entity/user.hpp"
#include "migration/testing/temp_database.hpp"

using user::user::User;
using user::user::UserState;

namespace {

// googletest builds a new fixture for each test, so no accounts carry over. `temp_` must stay
// declared before `db_`, whose initializer asks it for the database.
class UserTableTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(temp_.ok()); }
  void set_state(const std::string& account, UserState state) {
    namespace u = entity::entity::user;
    auto r = db_->execute(db::Update(u::Entity{})
                              .set(u::Column::State, db::Value(static_cast<int64_t>(state)))
                              .where(db::eq(u::Column::Account, account)));
    ASSERT_TRUE(r.ok()) << r.error().one_line();
  }
  migration::testing::TempDatabase temp_;
  db::Database* db_ = &temp_.db();
};

TEST_F(UserTableTest, CreatedAccountsSignInAndReadBack) {
  ASSERT_TRUE(User::create(*db_, "alice", "pw-1").ok());
  auto identity = User::fetch_identity(*db_, "alice");
  ASSERT_TRUE(identity.ok()) << identity.error().one_line();
  ASSERT_TRUE(identity->has_value());
  const auto& id = **identity;
  EXPECT_EQ(id.id.size(), 16u);
  EXPECT_EQ(id.password.size(), 32u);
  EXPECT_EQ(id.salt.size(), 8u);
  EXPECT_TRUE(id.valid_indentity("pw-1").ok());
  EXPECT_FALSE(id.valid_indentity("pw-2").ok());

  auto info = User::fetch_base_info(*db_, id.id);
  ASSERT_TRUE(info.ok());
  ASSERT_TRUE(info->has_value());
  EXPECT_EQ((*info)->account, "alice");
  // The default name is a fixed prefix and the first six bytes of the new id.
  EXPECT_EQ((*info)->name, "用户" + id.id.substr(0, 6));

  // Account names match exactly.
  EXPECT_FALSE(User::fetch_identity(*db_, "Alice")->has_value());
  EXPECT_FALSE(User::fetch_base_info(*db_, "nobody")->has_value());
}

TEST_F(UserTableTest, DuplicateAccountFailsAndKeepsTheFirst) {
  ASSERT_TRUE(User::create(*db_, "bob", "first").ok());
  auto again = User::create(*db_, "bob", "second");
  EXPECT_FALSE(again.ok());
  EXPECT_TRUE((*User::fetch_identity(*db_, "bob"))->valid_indentity("first").ok());
}

TEST_F(UserTableTest, StoredStatesDecideAfterThePassword) {
  ASSERT_TRUE(User::create(*db_, "carol", "pw").ok());
  set_state("carol", UserState::Locked);
  // The two dereferences unwrap the result and then the optional; the copy is a snapshot that
  // later writes to the row do not change.
  auto locked = **User::fetch_identity(*db_, "carol");
  EXPECT_EQ(locked.valid_indentity("pw").error().one_line(), "账户被锁定");
  // With a wrong password the answer is the same as for an unlocked account, so the lock shows
  // only to someone who knows the password.
  EXPECT_EQ(locked.valid_indentity("bad").error().one_line(), "用户名或者密码错误");
  set_state("carol", UserState::Frozen);
  EXPECT_EQ((*User::fetch_identity(*db_, "carol"))->valid_indentity("pw").error().one_line(),
            "账户被冻结");
}

TEST_F(UserTableTest, ResetPasswordGivesANewSaltAndKeepsTheRest) {
  ASSERT_TRUE(User::create(*db_, "erin", "old-pw").ok());
  ASSERT_TRUE(User::create(*db_, "frank", "frank-pw").ok());
  auto before = **User::fetch_identity(*db_, "erin");
  // reset_password changes the identity it is given, so `before` keeps the old salt for the
  // comparison.
  auto identity = before;
  ASSERT_TRUE(User::reset_password(*db_, identity, "new-pw").ok());
  auto stored = **User::fetch_identity(*db_, "erin");
  EXPECT_EQ(stored.id, before.id);
  EXPECT_NE(stored.salt, before.salt);
  // The caller's identity must match the row after the reset, without another fetch.
  EXPECT_EQ(stored.password, identity.password);
  EXPECT_EQ(stored.salt, identity.salt);
  EXPECT_TRUE(stored.valid_indentity("new-pw").ok());
  EXPECT_FALSE(stored.valid_indentity("old-pw").ok());
  // Only that row changes.
  EXPECT_TRUE((*User::fetch_identity(*db_, "frank"))->valid_indentity("frank-pw").ok());

  // No row has this id, and an update that reaches no row must come back as an error.
  user::user::UserIndentity gone{"no-such-user-id", "", "", UserState::Active};
  auto missing = User::reset_password(*db_, gone, "pw");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().one_line(), "not found user");
}

TEST_F(UserTableTest, UnknownStoredStateFailsTheRead) {
  ASSERT_TRUE(User::create(*db_, "dave", "pw").ok());
  namespace u = entity::entity::user;
  // Written as a raw number, since 7 has no UserState to pass to set_state.
  ASSERT_TRUE(db_->execute(db::Update(u::Entity{})
                               .set(u::Column::State, db::Value(int64_t{7}))
                               .where(db::eq(u::Column::Account, std::string("dave"))))
                  .ok());
  auto r = User::fetch_identity(*db_, "dave");
  // The result itself fails; an empty optional would read as "no such account".
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().one_line().find("unexpected value for UserState enum: 7"), std::string::npos)
      << r.error().one_line();
}

}  // namespace
