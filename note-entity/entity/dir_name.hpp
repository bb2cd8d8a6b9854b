#pragma once
// The table `dir_name`: the name record of every folder.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "db/entity.hpp"
#include "db/row.hpp"
#include "db/time.hpp"

namespace zeva_dizadu::entity::dir_name {

enum class Column { Id, CreateAt, UpdateAt, ZoneId, ParentId, Name };
enum class PrimaryKey { Id };
enum class Relation {};

struct Entity {
  static constexpr std::string_view kTable = "dir_name";
  using Column = dir_name::Column;
  static constexpr std::array<db::ColumnInfo, 6> kColumns{{
      {"id", db::FieldType::String},
      {"create_at", db::FieldType::UtcDateTime},
      {"update_at", db::FieldType::UtcDateTime},
      {"zone_id", db::FieldType::String},
      {"parent_id", db::FieldType::String},
      {"name", db::FieldType::String},
  }};
};

constexpr std::string_view iden(Entity) { return Entity::kTable; }
constexpr std::string_view iden(Column c) { return Entity::kColumns[static_cast<size_t>(c)].name; }
constexpr Column column_of(PrimaryKey) { return Column::Id; }

using ActiveModel = db::ActiveModel<Entity>;

struct Model {
  std::string id;
  db::UtcDateTime create_at;
  db::UtcDateTime update_at;
  std::string zone_id;
  std::string parent_id;
  std::string name;

  // Every slot unchanged with the field's value.
  ActiveModel into_active_model() const;
  static base::Result<Model> from_row(const db::Row& row);
  bool operator==(const Model&) const = default;
};

}  // namespace zeva_dizadu::entity::dir_name
