#pragma once
// The table `block`: every stored version of every block, keyed by its version key
// (`id`, "@", `create_at`). `inner_link` holds the JSON array of the ids of the notes the
// block links to.

#include <array>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "db/entity.hpp"
#include "db/row.hpp"

namespace zeva_dizadu::entity::block {

enum class Column { IdKey, Id, CreateAt, ForkFrom, ZoneId, Category, Data, InnerLink };
enum class PrimaryKey { IdKey };
enum class Relation {};

struct Entity {
  static constexpr std::string_view kTable = "block";
  using Column = block::Column;
  static constexpr std::array<db::ColumnInfo, 8> kColumns{{
      {"id_key", db::FieldType::String},
      {"id", db::FieldType::String},
      {"create_at", db::FieldType::BigInteger},
      {"fork_from", db::FieldType::BigInteger},
      {"zone_id", db::FieldType::String},
      {"category", db::FieldType::String},
      {"data", db::FieldType::Json},
      {"inner_link", db::FieldType::Json},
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
  std::string category;
  nlohmann::json data;
  nlohmann::json inner_link;

  // Every slot unchanged with the field's value.
  ActiveModel into_active_model() const;
  static base::Result<Model> from_row(const db::Row& row);
  bool operator==(const Model&) const = default;
};

}  // namespace zeva_dizadu::entity::block
