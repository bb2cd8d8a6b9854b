/*
 * Turns a password and its salt into the stored hash, and decides from that hash and the account
 * state whether a login passes. The reason for a refusal comes out of check as a value;
 * valid_indentity runs the same check and turns that value into an error carrying the display
 * text.
 */
#include "user/identity.hpp"

#include <openssl/crypto.h>

#include "base/utils.hpp"

namespace user::user {

std::string_view display(AuthenticateError e) {
  switch (e) {
    case AuthenticateError::RequireAccountAndPassword:
    case AuthenticateError::WrongAccountOrPassword:
      return "用户名或者密码错误";
    case AuthenticateError::Locked:
      return "账户被锁定";
    case AuthenticateError::Freezed:
      return "账户被冻结";
  }
  return "";
}

base::Error to_error(AuthenticateError e) { return base::Error(std::string(display(e))); }

std::string new_salt() { return base::utils::rand_str(8); }

std::string password_mix_salt(std::string_view password, std::string_view salt) {
  std::string material;
  // The extra byte is for the colon: "secret" and "salt0001" give 6 + 1 + 8 = 15 bytes,
  // "secret:salt0001".
  material.reserve(password.size() + 1 + salt.size());
  material.append(password).append(":").append(salt);
  return base::utils::sha256(material).substr(0, 32);
}

std::optional<AuthenticateError> UserIndentity::check(std::string_view submitted) const {
  if (password.empty() || salt.empty()) return AuthenticateError::RequireAccountAndPassword;
  std::string mixed = password_mix_salt(submitted, salt);
  // CRYPTO_memcmp reads mixed.size() bytes from both buffers, so the sizes must match first or it
  // would read past a shorter stored hash.
  if (mixed.size() != password.size() ||
      CRYPTO_memcmp(mixed.data(), password.data(), mixed.size()) != 0) {
    return AuthenticateError::WrongAccountOrPassword;
  }
  switch (state) {
    case UserState::Active:
      return std::nullopt;
    case UserState::Locked:
      return AuthenticateError::Locked;
    case UserState::Frozen:
      return AuthenticateError::Freezed;
  }
  return std::nullopt;
}

base::Result<void> UserIndentity::valid_indentity(std::string_view submitted) const {
  if (auto failure = check(submitted)) return to_error(*failure);
  return {};
}

}  // namespace user::user
