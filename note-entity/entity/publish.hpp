/*
 * Describes the `publish` table to the database layer and gives its rows a C++ record. Column,
 * Model and Entity::kColumns are three views of the same column list, tied together by member
 * pointers and a compile-time order check, so a new column touches all three. Column and table
 * names come from iden, while Model converts itself to an ActiveModel and is built from a row.
 */
#pragma once
// The table `publish`: the publications (books) of the zones.

#include <array>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "db/entity.hpp"
#include "db/row.hpp"
#include "db/time.hpp"
#include "note-entity/model/publish.hpp"

namespace zeva_dizadu::entity::publish {

using model::publish::PublishState;

// The order is part of the contract: kColumns must list its entries in the same sequence.
enum class Column {
  Id,
  CreateAt,
  UpdateAt,
  Deleted,
  DeleteAt,
  ZoneId,
  State,
  Slug,
  Title,
  Logo,
  Navs,
  Toc,
  Summary,
  ForkNote,
  ConfigHtml,
  ConfigPdf,
  ConfigMarkdown
};
enum class PrimaryKey { Id };
enum class Relation {};

// Declared early because the ActiveModel alias names it before Model exists, while its full
// definition needs pointers to Model's members.
struct Entity;
using ActiveModel = db::ActiveModel<Entity>;

struct Model {
  std::string id;
  db::UtcDateTime create_at;
  db::UtcDateTime update_at;
  uint8_t deleted = 0;
  int64_t delete_at = 0;
  std::string zone_id;
  PublishState state = PublishState::Private;
  std::string slug;
  std::string title;
  // A default-constructed json holds null, not an empty object, until a value is assigned.
  nlohmann::json logo;
  nlohmann::json navs;
  nlohmann::json toc;
  std::string summary;
  std::string fork_note;
  nlohmann::json config_html;
  nlohmann::json config_pdf;
  nlohmann::json config_markdown;

  // Every slot unchanged with the field's value.
  ActiveModel into_active_model() const;
  static base::Result<Model> from_row(const db::Row& row);
  // Compares all fields, timestamps included, so two records that differ only in update_at are
  // unequal.
  bool operator==(const Model&) const = default;
};

struct Entity {
  static constexpr std::string_view kTable = "publish";
  using Column = publish::Column;
  using Model = publish::Model;
  static constexpr std::array kColumns{
      db::field<&Model::id>(Column::Id, "id"),
      db::field<&Model::create_at>(Column::CreateAt, "create_at"),
      db::field<&Model::update_at>(Column::UpdateAt, "update_at"),
      db::field<&Model::deleted>(Column::Deleted, "deleted"),
      db::field<&Model::delete_at>(Column::DeleteAt, "delete_at"),
      db::field<&Model::zone_id>(Column::ZoneId, "zone_id"),
      db::field<&Model::state>(Column::State, "state"),
      db::field<&Model::slug>(Column::Slug, "slug"),
      db::field<&Model::title>(Column::Title, "title"),
      db::field<&Model::logo>(Column::Logo, "logo"),
      db::field<&Model::navs>(Column::Navs, "navs"),
      db::field<&Model::toc>(Column::Toc, "toc"),
      db::field<&Model::summary>(Column::Summary, "summary"),
      db::field<&Model::fork_note>(Column::ForkNote, "fork_note"),
      db::field<&Model::config_html>(Column::ConfigHtml, "config_html"),
      db::field<&Model::config_pdf>(Column::ConfigPdf, "config_pdf"),
      db::field<&Model::config_markdown>(Column::ConfigMarkdown, "config_markdown"),
  };
};
// Names the last enumerator, so a column appended after ConfigMarkdown must replace it here.
static_assert(db::in_column_order(Entity::kColumns, Column::ConfigMarkdown));

constexpr std::string_view iden(Entity) { return Entity::kTable; }
constexpr std::string_view iden(Column c) { return db::column_name<Entity>(c); }
// The key is a single column, so the argument's value does not matter.
constexpr Column column_of(PrimaryKey) { return Column::Id; }

inline ActiveModel Model::into_active_model() const { return db::active_model<Entity>(*this); }
inline base::Result<Model> Model::from_row(const db::Row& row) {
  return db::read_model<Entity>(row);
}

}  // namespace zeva_dizadu::entity::publish
