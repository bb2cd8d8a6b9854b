/*
 * Describes the table of note tags to the database layer. Model holds one tag on one note, and
 * Entity::kColumns ties each of its fields to a Column and an SQL name. A note with three tags has
 * three rows, which share note_id and differ in id.
 */
#pragma once
// The table `note_tag`: one row per tag put on a note.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "db/entity.hpp"
#include "db/row.hpp"
#include "db/time.hpp"

namespace zeva_dizadu::entity::note_tag {

enum class Column { Id, CreateAt, ZoneId, NoteId, Tag };
enum class PrimaryKey { Id };
enum class Relation {};

struct Entity;
using ActiveModel = db::ActiveModel<Entity>;

struct Model {
  std::string id;
  db::UtcDateTime create_at;
  std::string zone_id;
  std::string note_id;
  std::string tag;

  // Every slot unchanged with the field's value.
  ActiveModel into_active_model() const;
  static base::Result<Model> from_row(const db::Row& row);
  // Includes id and create_at, so the same tag on the same note in two rows does not compare
  // equal.
  bool operator==(const Model&) const = default;
};

struct Entity {
  static constexpr std::string_view kTable = "note_tag";
  using Column = note_tag::Column;
  using Model = note_tag::Model;
  static constexpr std::array kColumns{
      db::field<&Model::id>(Column::Id, "id"),
      db::field<&Model::create_at>(Column::CreateAt, "create_at"),
      db::field<&Model::zone_id>(Column::ZoneId, "zone_id"),
      db::field<&Model::note_id>(Column::NoteId, "note_id"),
      db::field<&Model::tag>(Column::Tag, "tag"),
  };
};
// Tag is passed as the last column; one added after it has to take its place here.
static_assert(db::in_column_order(Entity::kColumns, Column::Tag));

constexpr std::string_view iden(Entity) { return Entity::kTable; }
constexpr std::string_view iden(Column c) { return db::column_name<Entity>(c); }
// The key is the row's own id, not the pair of note and tag.
constexpr Column column_of(PrimaryKey) { return Column::Id; }

inline ActiveModel Model::into_active_model() const { return db::active_model<Entity>(*this); }
inline base::Result<Model> Model::from_row(const db::Row& row) {
  return db::read_model<Entity>(row);
}

}  // namespace zeva_dizadu::entity::note_tag
