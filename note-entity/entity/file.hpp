/*
 * Describes the table of uploaded files to the database layer. Model holds the record of one
 * upload, and Entity::kColumns ties each of its fields to a Column and an SQL name. The enum, the
 * struct and that list have to change together when a column is added.
 */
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

// ActiveModel needs only the name at this point; the full definition has to wait until the members
// of Model are known.
struct Entity;
using ActiveModel = db::ActiveModel<Entity>;

struct Model {
  std::string id;
  db::UtcDateTime create_at;
  std::string zone_id;
  std::string store_key;
  std::string hash;
  // Signed 64-bit, while width and height are unsigned 32-bit; row reads go straight into these
  // types.
  int64_t size = 0;
  std::string name;
  std::string ext;
  std::string mime;
  // Width and height start at 0 and are not optional, so a Model cannot tell an unset size from a
  // zero one.
  uint32_t width = 0;
  uint32_t height = 0;

  // Every slot unchanged with the field's value.
  ActiveModel into_active_model() const;
  static base::Result<Model> from_row(const db::Row& row);
  bool operator==(const Model&) const = default;
};

struct Entity {
  static constexpr std::string_view kTable = "file";
  using Column = file::Column;
  using Model = file::Model;
  static constexpr std::array kColumns{
      db::field<&Model::id>(Column::Id, "id"),
      db::field<&Model::create_at>(Column::CreateAt, "create_at"),
      db::field<&Model::zone_id>(Column::ZoneId, "zone_id"),
      db::field<&Model::store_key>(Column::StoreKey, "store_key"),
      db::field<&Model::hash>(Column::Hash, "hash"),
      db::field<&Model::size>(Column::Size, "size"),
      db::field<&Model::name>(Column::Name, "name"),
      db::field<&Model::ext>(Column::Ext, "ext"),
      db::field<&Model::mime>(Column::Mime, "mime"),
      db::field<&Model::width>(Column::Width, "width"),
      db::field<&Model::height>(Column::Height, "height"),
  };
};
// Height is passed as the last column; one added after it has to take its place here.
static_assert(db::in_column_order(Entity::kColumns, Column::Height));

constexpr std::string_view iden(Entity) { return Entity::kTable; }
constexpr std::string_view iden(Column c) { return db::column_name<Entity>(c); }
constexpr Column column_of(PrimaryKey) { return Column::Id; }

inline ActiveModel Model::into_active_model() const { return db::active_model<Entity>(*this); }
inline base::Result<Model> Model::from_row(const db::Row& row) {
  return db::read_model<Entity>(row);
}

}  // namespace zeva_dizadu::entity::file
