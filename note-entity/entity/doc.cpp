/*
 * Fills a note document Model from a database row and turns a Model into an ActiveModel.
 */
#include "note-entity/entity/doc.hpp"

namespace zeva_dizadu::entity::doc {

ActiveModel Model::into_active_model() const {
  // Thirteen values by position, in Column order. Several neighbours share a type, such as title,
  // summary, source and version, so a wrong order could still compile.
  return ActiveModel::unchanged({id_key, id, create_at, fork_from, zone_id, path_id, category, data,
                                 latest, title, summary, source, version});
}

base::Result<Model> Model::from_row(const db::Row& row) {
  Model m;
  // Each read returns its error at once, so a partly filled Model is not handed out.
  KIV_TRY(row.read(Column::IdKey, m.id_key));
  KIV_TRY(row.read(Column::Id, m.id));
  KIV_TRY(row.read(Column::CreateAt, m.create_at));
  KIV_TRY(row.read(Column::ForkFrom, m.fork_from));
  KIV_TRY(row.read(Column::ZoneId, m.zone_id));
  KIV_TRY(row.read(Column::PathId, m.path_id));
  KIV_TRY(row.read(Column::Category, m.category));
  KIV_TRY(row.read(Column::Data, m.data));
  KIV_TRY(row.read(Column::Latest, m.latest));
  KIV_TRY(row.read(Column::Title, m.title));
  KIV_TRY(row.read(Column::Summary, m.summary));
  KIV_TRY(row.read(Column::Source, m.source));
  KIV_TRY(row.read(Column::Version, m.version));
  return m;
}

}  // namespace zeva_dizadu::entity::doc
