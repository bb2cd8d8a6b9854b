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

struct Entity {
  static constexpr std::string_view kTable = "publish";
  using Column = publish::Column;
  static constexpr std::array<db::ColumnInfo, 17> kColumns{{
      {"id", db::FieldType::String},
      {"create_at", db::FieldType::UtcDateTime},
      {"update_at", db::FieldType::UtcDateTime},
      {"deleted", db::FieldType::TinyUnsigned},
      {"delete_at", db::FieldType::BigInteger},
      {"zone_id", db::FieldType::String},
      {"state", db::FieldType::Enum16},
      {"slug", db::FieldType::String},
      {"title", db::FieldType::String},
      {"logo", db::FieldType::Json},
      {"navs", db::FieldType::Json},
      {"toc", db::FieldType::Json},
      {"summary", db::FieldType::String},
      {"fork_note", db::FieldType::String},
      {"config_html", db::FieldType::Json},
      {"config_pdf", db::FieldType::Json},
      {"config_markdown", db::FieldType::Json},
  }};
};

constexpr std::string_view iden(Entity) { return Entity::kTable; }
constexpr std::string_view iden(Column c) { return Entity::kColumns[static_cast<size_t>(c)].name; }
constexpr Column column_of(PrimaryKey) { return Column::Id; }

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
  bool operator==(const Model&) const = default;
};

}  // namespace zeva_dizadu::entity::publish
