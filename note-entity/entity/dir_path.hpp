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

struct Entity;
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

struct Entity {
  static constexpr std::string_view kTable = "dir_path";
  using Column = dir_path::Column;
  using Model = dir_path::Model;
  static constexpr std::array kColumns{
      db::field<&Model::id>(Column::Id, "id"),
      db::field<&Model::create_at>(Column::CreateAt, "create_at"),
      db::field<&Model::ancestor>(Column::Ancestor, "ancestor"),
      db::field<&Model::descendant>(Column::Descendant, "descendant"),
      db::field<&Model::depth>(Column::Depth, "depth"),
  };
};
static_assert(db::in_column_order(Entity::kColumns, Column::Depth));

constexpr std::string_view iden(Entity) { return Entity::kTable; }
constexpr std::string_view iden(Column c) { return db::column_name<Entity>(c); }
constexpr Column column_of(PrimaryKey) { return Column::Id; }

inline ActiveModel Model::into_active_model() const { return db::active_model<Entity>(*this); }
inline base::Result<Model> Model::from_row(const db::Row& row) {
  return db::read_model<Entity>(row);
}

}  // namespace zeva_dizadu::entity::dir_path
