/*
 * Fills an uploaded file's Model from a database row and turns a Model into an ActiveModel.
 */
#include "note-entity/entity/file.hpp"

namespace zeva_dizadu::entity::file {

ActiveModel Model::into_active_model() const {
  // Values go by position in Column order; note that size stands between hash and name.
  return ActiveModel::unchanged(
      {id, create_at, zone_id, store_key, hash, size, name, ext, mime, width, height});
}

base::Result<Model> Model::from_row(const db::Row& row) {
  Model m;
  // A failed read returns its error at once and drops the fields read so far.
  KIV_TRY(row.read(Column::Id, m.id));
  KIV_TRY(row.read(Column::CreateAt, m.create_at));
  KIV_TRY(row.read(Column::ZoneId, m.zone_id));
  KIV_TRY(row.read(Column::StoreKey, m.store_key));
  KIV_TRY(row.read(Column::Hash, m.hash));
  KIV_TRY(row.read(Column::Size, m.size));
  KIV_TRY(row.read(Column::Name, m.name));
  KIV_TRY(row.read(Column::Ext, m.ext));
  KIV_TRY(row.read(Column::Mime, m.mime));
  KIV_TRY(row.read(Column::Width, m.width));
  KIV_TRY(row.read(Column::Height, m.height));
  return m;
}

}  // namespace zeva_dizadu::entity::file
