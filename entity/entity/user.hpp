/*
 * Describes the table to the generic `db` templates and to code that handles its rows. `Model`
 * holds one row, `Column` names the cells, and `Entity` ties the two together by pairing a member
 * pointer with a column and its name in the table. The templates take `Entity` as their parameter
 * and find the rest through it.
 */
#pragma once
// The table `user`: one row per account. Times are milliseconds since the Unix epoch.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "db/entity.hpp"
#include "db/row.hpp"
#include "entity/entity_extend/user_state.hpp"

namespace entity::entity::user {

using entity_extend::user_state::UserState;

// The order is that of `Entity::kColumns`, which the assertion below it checks at compile time;
// add a new column at the same place in both.
enum class Column {
  Id,
  CreateAt,
  UpdateAt,
  Account,
  Name,
  Password,
  Salt,
  State,
  Deleted,
  DeleteAt
};
enum class PrimaryKey { Id };
enum class Relation {};

// Declared ahead because `Model` returns an `ActiveModel`, which is named by `Entity`, while
// `Entity` takes pointers to members and so needs `Model` complete.
struct Entity;
using ActiveModel = db::ActiveModel<Entity>;

struct Model {
  std::string id;
  int64_t create_at = 0;
  int64_t update_at = 0;
  std::string account;
  std::string name;
  std::string password;
  std::string salt;
  UserState state = UserState::Active;
  int16_t deleted = 0;
  int64_t delete_at = 0;

  // Every slot unchanged with the field's value.
  ActiveModel into_active_model() const;
  static base::Result<Model> from_row(const db::Row& row);
  bool operator==(const Model&) const = default;
};

struct Entity {
  static constexpr std::string_view kTable = "user";
  using Column = user::Column;
  using Model = user::Model;
  static constexpr std::array kColumns{
      db::field<&Model::id>(Column::Id, "id"),
      db::field<&Model::create_at>(Column::CreateAt, "create_at"),
      db::field<&Model::update_at>(Column::UpdateAt, "update_at"),
      db::field<&Model::account>(Column::Account, "account", db::kUnique),
      db::field<&Model::name>(Column::Name, "name"),
      db::field<&Model::password>(Column::Password, "password"),
      db::field<&Model::salt>(Column::Salt, "salt"),
      db::field<&Model::state>(Column::State, "state"),
      db::field<&Model::deleted>(Column::Deleted, "deleted"),
      db::field<&Model::delete_at>(Column::DeleteAt, "delete_at"),
  };
};
// `DeleteAt` is given as the last enumerator, so a column added after it has to take its place
// here.
static_assert(db::in_column_order(Entity::kColumns, Column::DeleteAt));

constexpr std::string_view iden(Entity) { return Entity::kTable; }
constexpr std::string_view iden(Column c) { return db::column_name<Entity>(c); }
// The key is the single column `id`, so no choice depends on the argument.
constexpr Column column_of(PrimaryKey) { return Column::Id; }

inline ActiveModel Model::into_active_model() const { return db::active_model<Entity>(*this); }
inline base::Result<Model> Model::from_row(const db::Row& row) {
  return db::read_model<Entity>(row);
}

}  // namespace entity::entity::user
