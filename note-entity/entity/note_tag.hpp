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

struct Entity {
  static constexpr std::string_view kTable = "note_tag";
  using Column = note_tag::Column;
  static constexpr std::array<db::ColumnInfo, 5> kColumns{{
      {"id", db::FieldType::String},
      {"create_at", db::FieldType::UtcDateTime},
      {"zone_id", db::FieldType::String},
      {"note_id", db::FieldType::String},
      {"tag", db::FieldType::String},
  }};
};

constexpr std::string_view iden(Entity) { return Entity::kTable; }
constexpr std::string_view iden(Column c) { return Entity::kColumns[static_cast<size_t>(c)].name; }
constexpr Column column_of(PrimaryKey) { return Column::Id; }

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
  bool operator==(const Model&) const = default;
};

}  // namespace zeva_dizadu::entity::note_tag
