#pragma once
// The table `doc`: every stored version of every note document, keyed by its version
// key; `latest` is 1 on the latest version of a note.

#include <array>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "db/entity.hpp"
#include "db/row.hpp"

namespace zeva_dizadu::entity::doc {

enum class Column {
  IdKey,
  Id,
  CreateAt,
  ForkFrom,
  ZoneId,
  PathId,
  Category,
  Data,
  Latest,
  Title,
  Summary,
  Source,
  Version
};
enum class PrimaryKey { IdKey };
enum class Relation {};

struct Entity {
  static constexpr std::string_view kTable = "doc";
  using Column = doc::Column;
  static constexpr std::array<db::ColumnInfo, 13> kColumns{{
      {"id_key", db::FieldType::String},
      {"id", db::FieldType::String},
      {"create_at", db::FieldType::BigInteger},
      {"fork_from", db::FieldType::BigInteger},
      {"zone_id", db::FieldType::String},
      {"path_id", db::FieldType::String},
      {"category", db::FieldType::String},
      {"data", db::FieldType::Json},
      {"latest", db::FieldType::TinyUnsigned},
      {"title", db::FieldType::String},
      {"summary", db::FieldType::String},
      {"source", db::FieldType::String},
      {"version", db::FieldType::String},
  }};
};

constexpr std::string_view iden(Entity) { return Entity::kTable; }
constexpr std::string_view iden(Column c) { return Entity::kColumns[static_cast<size_t>(c)].name; }
constexpr Column column_of(PrimaryKey) { return Column::IdKey; }

using ActiveModel = db::ActiveModel<Entity>;

struct Model {
  std::string id_key;
  std::string id;
  int64_t create_at = 0;
  int64_t fork_from = 0;
  std::string zone_id;
  std::string path_id;
  std::string category;
  nlohmann::json data;
  uint8_t latest = 0;
  std::string title;
  std::string summary;
  std::string source;
  std::string version;

  // Every slot unchanged with the field's value.
  ActiveModel into_active_model() const;
  static base::Result<Model> from_row(const db::Row& row);
  bool operator==(const Model&) const = default;
};

}  // namespace zeva_dizadu::entity::doc
