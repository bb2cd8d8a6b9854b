/*
 * Describes the note document table to the database layer. Model holds one stored version of a
 * note, and Entity::kColumns ties each of its fields to a Column and an SQL name. The primary key
 * is the version key and not the note id, because the versions of a note share that id. Code that
 * wants one row per note therefore has to choose a version, for example by latest.
 */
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
// Id alone would not pick out a single row, since it repeats across the versions of a note.
enum class PrimaryKey { IdKey };
enum class Relation {};

struct Entity;
using ActiveModel = db::ActiveModel<Entity>;

struct Model {
  std::string id_key;
  std::string id;
  // A plain integer here, unlike the db::UtcDateTime that create_at has in the folder, file and
  // tag tables.
  int64_t create_at = 0;
  int64_t fork_from = 0;
  std::string zone_id;
  std::string path_id;
  std::string category;
  nlohmann::json data;
  // Defaults to 0, so a new Model is not the latest version until this is set.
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

struct Entity {
  static constexpr std::string_view kTable = "doc";
  using Column = doc::Column;
  using Model = doc::Model;
  // One entry per Column in enum order; each takes its value type from the Model field it points
  // to.
  static constexpr std::array kColumns{
      db::field<&Model::id_key>(Column::IdKey, "id_key"),
      db::field<&Model::id>(Column::Id, "id"),
      db::field<&Model::create_at>(Column::CreateAt, "create_at"),
      db::field<&Model::fork_from>(Column::ForkFrom, "fork_from"),
      db::field<&Model::zone_id>(Column::ZoneId, "zone_id"),
      db::field<&Model::path_id>(Column::PathId, "path_id"),
      db::field<&Model::category>(Column::Category, "category"),
      db::field<&Model::data>(Column::Data, "data"),
      db::field<&Model::latest>(Column::Latest, "latest"),
      db::field<&Model::title>(Column::Title, "title"),
      db::field<&Model::summary>(Column::Summary, "summary"),
      db::field<&Model::source>(Column::Source, "source"),
      db::field<&Model::version>(Column::Version, "version"),
  };
};
// Version is passed as the last column; one added after it has to take its place here.
static_assert(db::in_column_order(Entity::kColumns, Column::Version));

constexpr std::string_view iden(Entity) { return Entity::kTable; }
constexpr std::string_view iden(Column c) { return db::column_name<Entity>(c); }
constexpr Column column_of(PrimaryKey) { return Column::IdKey; }

inline ActiveModel Model::into_active_model() const { return db::active_model<Entity>(*this); }
inline base::Result<Model> Model::from_row(const db::Row& row) {
  return db::read_model<Entity>(row);
}

}  // namespace zeva_dizadu::entity::doc
