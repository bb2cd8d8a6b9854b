#pragma once
// Password material of accounts and the check that decides whether a password opens
// an account. Nothing here logs: passwords, salts and hashes never reach the log.

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "entity/entity_extend/user_state.hpp"

namespace user::user {

using entity::entity_extend::user_state::UserState;

enum class AuthenticateError { RequireAccountAndPassword, WrongAccountOrPassword, Locked, Freezed };

// The display text of an error (the first two share one text, so a caller cannot tell
// a missing hash from a wrong password).
std::string_view display(AuthenticateError e);
// The error value whose message is the display text.
base::Error to_error(AuthenticateError e);

// A new 8-character salt over the id alphabet.
std::string new_salt();
// The stored form of `password` under `salt`: the first 32 upper-case hexadecimal
// digits of SHA-256(password ":" salt).
std::string password_mix_salt(std::string_view password, std::string_view salt);

// The login identity of one account.
struct UserIndentity {
  std::string id;
  std::string password;  // the stored hash; empty when none is stored
  std::string salt;      // empty when none is stored
  UserState state = UserState::Active;

  // Checks the password first, then the state: a locked account answers a wrong
  // password as a wrong password. The hash is compared in constant time.
  base::Result<void> valid_indentity(std::string_view submitted) const;
  // The same, with the reason as a value.
  std::optional<AuthenticateError> check(std::string_view submitted) const;
};

}  // namespace user::user
