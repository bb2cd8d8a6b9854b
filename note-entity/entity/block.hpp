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

struct Entity;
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

struct Entity {
  static constexpr std::string_view kTable = "block";
  using Column = block::Column;
  using Model = block::Model;
  static constexpr std::array kColumns{
      db::field<&Model::id_key>(Column::IdKey, "id_key"),
      db::field<&Model::id>(Column::Id, "id"),
      db::field<&Model::create_at>(Column::CreateAt, "create_at"),
      db::field<&Model::fork_from>(Column::ForkFrom, "fork_from"),
      db::field<&Model::zone_id>(Column::ZoneId, "zone_id"),
      db::field<&Model::category>(Column::Category, "category"),
      db::field<&Model::data>(Column::Data, "data"),
      db::field<&Model::inner_link>(Column::InnerLink, "inner_link"),
  };
};
static_assert(db::in_column_order(Entity::kColumns, Column::InnerLink));

constexpr std::string_view iden(Entity) { return Entity::kTable; }
constexpr std::string_view iden(Column c) { return db::column_name<Entity>(c); }
constexpr Column column_of(PrimaryKey) { return Column::IdKey; }

inline ActiveModel Model::into_active_model() const { return db::active_model<Entity>(*this); }
inline base::Result<Model> Model::from_row(const db::Row& row) {
  return db::read_model<Entity>(row);
}

}  // namespace zeva_dizadu::entity::block
