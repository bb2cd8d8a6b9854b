/*
 * Describes the folder name table to the database layer. Model holds one row, Column names its
 * columns, and Entity::kColumns ties each column to a Model field and its SQL name. A new column
 * therefore has to be added to all three, in the same order.
 */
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

// Declared early because ActiveModel names it, while the full Entity needs the members of Model.
struct Entity;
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
  // Compares all fields, so two records with the same id but different times are not equal.
  bool operator==(const Model&) const = default;
};

struct Entity {
  static constexpr std::string_view kTable = "dir_name";
  using Column = dir_name::Column;
  using Model = dir_name::Model;
  static constexpr std::array kColumns{
      db::field<&Model::id>(Column::Id, "id"),
      db::field<&Model::create_at>(Column::CreateAt, "create_at"),
      db::field<&Model::update_at>(Column::UpdateAt, "update_at"),
      db::field<&Model::zone_id>(Column::ZoneId, "zone_id"),
      db::field<&Model::parent_id>(Column::ParentId, "parent_id"),
      db::field<&Model::name>(Column::Name, "name"),
  };
};
// Checks the list against the enum at compile time. Name is passed as the last column, so a column
// added after it has to replace it here.
static_assert(db::in_column_order(Entity::kColumns, Column::Name));

constexpr std::string_view iden(Entity) { return Entity::kTable; }
constexpr std::string_view iden(Column c) { return db::column_name<Entity>(c); }
constexpr Column column_of(PrimaryKey) { return Column::Id; }

inline ActiveModel Model::into_active_model() const { return db::active_model<Entity>(*this); }
inline base::Result<Model> Model::from_row(const db::Row& row) {
  return db::read_model<Entity>(row);
}

}  // namespace zeva_dizadu::entity::dir_name
