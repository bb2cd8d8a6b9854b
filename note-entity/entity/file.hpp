#pragma once
// The table `file`: one row per upload into the local file store.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "db/entity.hpp"
#include "db/row.hpp"
#include "db/time.hpp"

namespace zeva_dizadu::entity::file {

enum class Column { Id, CreateAt, ZoneId, StoreKey, Hash, Size, Name, Ext, Mime, Width, Height };
enum class PrimaryKey { Id };
enum class Relation {};

struct Entity {
  static constexpr std::string_view kTable = "file";
  using Column = file::Column;
  static constexpr std::array<db::ColumnInfo, 11> kColumns{{
      {"id", db::FieldType::String},
      {"create_at", db::FieldType::UtcDateTime},
      {"zone_id", db::FieldType::String},
      {"store_key", db::FieldType::String},
      {"hash", db::FieldType::String},
      {"size", db::FieldType::BigInteger},
      {"name", db::FieldType::String},
      {"ext", db::FieldType::String},
      {"mime", db::FieldType::String},
      {"width", db::FieldType::Unsigned},
      {"height", db::FieldType::Unsigned},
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
  std::string store_key;
  std::string hash;
  int64_t size = 0;
  std::string name;
  std::string ext;
  std::string mime;
  uint32_t width = 0;
  uint32_t height = 0;

  // Every slot unchanged with the field's value.
  ActiveModel into_active_model() const;
  static base::Result<Model> from_row(const db::Row& row);
  bool operator==(const Model&) const = default;
};

}  // namespace zeva_dizadu::entity::file
