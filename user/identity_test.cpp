/*
 * Pins the stored form of a password and the outcome of the login check for each mix of hash,
 * salt, state and submitted password. Each table row goes through valid_indentity and is compared
 * by its display text.
 */
#include "user/identity.hpp"

#include <gtest/gtest.h>

#include "base/utf8.hpp"

using namespace user::user;

TEST(PasswordTest, StoredFormIsStableAndSaltDependent) {
  std::string a = password_mix_salt("secret", "salt0001");
  EXPECT_EQ(a.size(), 32u);
  EXPECT_EQ(a.find_first_not_of("0123456789ABCDEF"), std::string::npos);
  EXPECT_EQ(a, password_mix_salt("secret", "salt0001"));
  EXPECT_NE(a, password_mix_salt("secret", "salt0002"));
  EXPECT_EQ(new_salt().size(), 8u);
}

TEST(IdentityTest, CheckTable) {
  std::string salt = "AbCd1234";
  std::string hash = password_mix_salt("right", salt);
  struct Case {
    const char* name;
    UserIndentity identity;
    const char* submitted;
    const char* error;  // nullptr: success
  } cases[] = {
      {"active, right", {"u", hash, salt, UserState::Active}, "right", nullptr},
      {"active, case differs", {"u", hash, salt, UserState::Active}, "Right",
       "用户名或者密码错误"},
      {"no hash", {"u", "", salt, UserState::Active}, "right", "用户名或者密码错误"},
      {"no salt", {"u", hash, "", UserState::Active}, "right", "用户名或者密码错误"},
      {"lower-case hash", {"u", "", salt, UserState::Active}, "right", "用户名或者密码错误"},
      {"locked, right", {"u", hash, salt, UserState::Locked}, "right", "账户被锁定"},
      {"locked, wrong", {"u", hash, salt, UserState::Locked}, "wrong", "用户名或者密码错误"},
      {"frozen, right", {"u", hash, salt, UserState::Frozen}, "right", "账户被冻结"},
      {"empty password made the hash",
       {"u", password_mix_salt("", salt), salt, UserState::Active}, "", nullptr},
  };
  // The row at index 4 is declared with an empty hash and gets its real value here, showing that a
  // lower-case copy of the right hash is refused. A row inserted above it would shift the index.
  cases[4].identity.password = base::ascii_lower(hash);
  for (const auto& c : cases) {
    auto r = c.identity.valid_indentity(c.submitted);
    if (c.error == nullptr) {
      EXPECT_TRUE(r.ok()) << c.name;
    } else {
      // Stops the test on an unexpected success, before error() is read from a result that has
      // none.
      ASSERT_FALSE(r.ok()) << c.name;
      EXPECT_EQ(r.error().one_line(), c.error) << c.name;
    }
  }
  // A missing hash and a wrong password share one text, so only the value from check tells them
  // apart.
  EXPECT_EQ(cases[2].identity.check("right"), AuthenticateError::RequireAccountAndPassword);
}
