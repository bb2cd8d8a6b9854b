#pragma once
// The user service: the three row operations that signing in needs.

#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "db/database.hpp"
#include "user/identity.hpp"

namespace user::user {

// What a session needs to know of a user.
struct UserBaseInfo {
  std::string id;
  std::string account;
  std::optional<std::string> name;

  static base::Result<UserBaseInfo> from_row(const db::Row& row);
};

// Reads and creates accounts. Stateless: every call takes the connection.
class User {
 public:
  // Stores a new account (salted hash, id, display name "用户" + 6 id characters). A
  // second account of the same name fails with the database's constraint error.
  static base::Status create(db::Executor& db, std::string_view account,
                             std::string_view password);
  // Gives `identity`'s account a new salt and the hash of `password` under it, and
  // updates `identity` to match. Fails with "not found user" when the row is gone.
  static base::Status reset_password(db::Executor& db, UserIndentity& identity,
                                     std::string_view password);
  // The login identity of the account named exactly `account`, if any.
  static base::Result<std::optional<UserIndentity>> fetch_identity(db::Executor& db,
                                                                   std::string_view account);
  // The base information of user `uid`, if any.
  static base::Result<std::optional<UserBaseInfo>> fetch_base_info(db::Executor& db,
                                                                   std::string_view uid);
};

// Reads a UserIndentity from a row with the columns id, password, salt and state.
base::Result<UserIndentity> identity_from_row(const db::Row& row);

}  // namespace user::user
