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

struct Entity {
  static constexpr std::string_view kTable = "user";
  using Column = user::Column;
  static constexpr std::array<db::ColumnInfo, 10> kColumns{{
      {"id", db::FieldType::String},
      {"create_at", db::FieldType::BigInteger},
      {"update_at", db::FieldType::BigInteger},
      {"account", db::FieldType::String, /*unique=*/true},
      {"name", db::FieldType::String},
      {"password", db::FieldType::String},
      {"salt", db::FieldType::String},
      {"state", db::FieldType::Enum16},
      {"deleted", db::FieldType::SmallInteger},
      {"delete_at", db::FieldType::BigInteger},
  }};
};

constexpr std::string_view iden(Entity) { return Entity::kTable; }
constexpr std::string_view iden(Column c) { return Entity::kColumns[static_cast<size_t>(c)].name; }
constexpr Column column_of(PrimaryKey) { return Column::Id; }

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

}  // namespace entity::entity::user
