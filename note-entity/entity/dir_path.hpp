#pragma once
// The table `dir_path`: the closure table of the folder tree. Its rows are written by
// the directory tree's SQL templates, whose `create_at` has the tree's own text form
// ("2022-12-26 12:00:00.500 UTC"), so `Model::from_row` reads only rows written through
// the row record; no reader selects `create_at`. The database generates `id`.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "db/entity.hpp"
#include "db/row.hpp"
#include "db/time.hpp"

namespace zeva_dizadu::entity::dir_path {

enum class Column { Id, CreateAt, Ancestor, Descendant, Depth };
enum class PrimaryKey { Id };
enum class Relation {};

struct Entity {
  static constexpr std::string_view kTable = "dir_path";
  using Column = dir_path::Column;
  static constexpr std::array<db::ColumnInfo, 5> kColumns{{
      {"id", db::FieldType::BigInteger},
      {"create_at", db::FieldType::UtcDateTime},
      {"ancestor", db::FieldType::String},
      {"descendant", db::FieldType::String},
      {"depth", db::FieldType::SmallUnsigned},
  }};
};

constexpr std::string_view iden(Entity) { return Entity::kTable; }
constexpr std::string_view iden(Column c) { return Entity::kColumns[static_cast<size_t>(c)].name; }
constexpr Column column_of(PrimaryKey) { return Column::Id; }

using ActiveModel = db::ActiveModel<Entity>;

struct Model {
  int64_t id = 0;
  db::UtcDateTime create_at;
  std::string ancestor;
  std::string descendant;
  uint16_t depth = 0;

  // Every slot unchanged with the field's value.
  ActiveModel into_active_model() const;
  static base::Result<Model> from_row(const db::Row& row);
  bool operator==(const Model&) const = default;
};

}  // namespace zeva_dizadu::entity::dir_path
