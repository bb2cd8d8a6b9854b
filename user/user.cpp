/*
 * Reads and writes the account rows behind signing in. create and reset_password store a fresh
 * salt together with the hash made from it; fetch_identity reads that pair back for the password
 * check, and fetch_base_info reads the fields a passport is built from. Each select lists just the
 * columns its row reader asks for, so the two must change together.
 */
#include "user/user.hpp"

#include <chrono>

#include "base/utils.hpp"
#include "entity/entity/user.hpp"
#include "logging/log.hpp"

namespace user::user {
namespace {

namespace u = entity::entity::user;
constexpr std::string_view kTarget = "user::user";

// Uses the wall clock, since these times are stored in rows and must keep their meaning after a
// restart, which a steady clock's would not.
int64_t now_millis() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The first `n` characters of an id (ids are ASCII).
std::string_view head(std::string_view id, size_t n) { return id.substr(0, n); }

}  // namespace

base::Result<UserBaseInfo> UserBaseInfo::from_row(const db::Row& row) {
  UserBaseInfo info;
  KIV_TRY(row.read(u::Column::Id, info.id));
  KIV_TRY(row.read(u::Column::Account, info.account));
  auto name = KIV_TRY(row.get<std::optional<std::string>>(u::Column::Name));
  info.name = std::move(name);
  return info;
}

base::Result<UserIndentity> identity_from_row(const db::Row& row) {
  UserIndentity identity;
  KIV_TRY(row.read(u::Column::Id, identity.id));
  // A NULL password or salt becomes an empty string, which UserIndentity::check treats as none
  // stored and refuses.
  identity.password =
      KIV_TRY(row.get<std::optional<std::string>>(u::Column::Password)).value_or("");
  identity.salt = KIV_TRY(row.get<std::optional<std::string>>(u::Column::Salt)).value_or("");
  KIV_TRY(row.read(u::Column::State, identity.state));
  return identity;
}

namespace {
// Wraps the free function identity_from_row in a type with a static from_row, the same shape
// UserBaseInfo offers to fetch_one.
struct IdentityRow {
  UserIndentity identity;
  static base::Result<IdentityRow> from_row(const db::Row& row) {
    return IdentityRow{KIV_TRY(identity_from_row(row))};
  }
};
}  // namespace

base::Status User::create(db::Executor& db, std::string_view account, std::string_view password) {
  u::Model row;
  // The order matters: the hash below needs the salt, and the display name needs the id.
  row.salt = new_salt();
  row.id = base::utils::kiv_nanoid();
  row.create_at = now_millis();
  row.update_at = row.create_at;
  row.account = std::string(account);
  // An id starting "abcdefgh" gives "用户abcdef"; an id shorter than 6 characters would be used
  // whole.
  row.name = "用户" + std::string(head(row.id, 6));
  row.password = password_mix_salt(password, row.salt);
  row.state = UserState::Active;
  row.deleted = 0;
  row.delete_at = now_millis();
  uint64_t inserted = KIV_TRY(db.execute(db::insert(row)));
  // Logs the id and the row count only, keeping the password, salt and hash out of the log.
  KIV_DEBUG(kTarget, "insert result id={} rows_affected={}", row.id, inserted);
  if (inserted == 0) return base::Error("insert user failed: no row was added");
  return {};
}

base::Status User::reset_password(db::Executor& db, UserIndentity& identity,
                                  std::string_view password) {
  // The new salt and hash stay in locals until the row has changed, so a failed update leaves
  // identity with its old, still matching pair.
  std::string salt = new_salt();
  std::string hash = password_mix_salt(password, salt);
  // Hash and salt change in one statement, because a hash stored beside another salt would refuse
  // the right password.
  uint64_t updated = KIV_TRY(db.execute(db::Update(u::Entity{})
                                            .set(u::Column::Password, db::Value(hash))
                                            .set(u::Column::Salt, db::Value(salt))
                                            .set(u::Column::UpdateAt, db::Value(now_millis()))
                                            .where(db::eq(u::Column::Id, identity.id))));
  if (updated == 0) return base::Error("not found user");
  identity.password = std::move(hash);
  identity.salt = std::move(salt);
  return {};
}

base::Result<std::optional<UserIndentity>> User::fetch_identity(db::Executor& db,
                                                                std::string_view account) {
  auto found = KIV_TRY(db.fetch_one<IdentityRow>(
      db::Select(u::Entity{})
          .columns({u::Column::Id, u::Column::Password, u::Column::Salt, u::Column::State})
          .where(db::eq(u::Column::Account, std::string(account)))
          .limit(1)));
  // An unknown account is a success holding an empty optional; a database error has already been
  // returned above. Callers must check for both.
  if (!found) return std::optional<UserIndentity>();
  return std::optional<UserIndentity>(std::move(found->identity));
}

base::Result<std::optional<UserBaseInfo>> User::fetch_base_info(db::Executor& db,
                                                                std::string_view uid) {
  return db.fetch_one<UserBaseInfo>(
      db::Select(u::Entity{})
          .columns({u::Column::Id, u::Column::Account, u::Column::Name})
          .where(db::eq(u::Column::Id, std::string(uid)))
          .limit(1));
}

}  // namespace user::user
