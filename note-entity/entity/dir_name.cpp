/*
 * Fills a folder name Model from a database row and turns a Model into an ActiveModel.
 */
#include "note-entity/entity/dir_name.hpp"

namespace zeva_dizadu::entity::dir_name {

ActiveModel Model::into_active_model() const {
  // Values go by position in Column order; the neighbouring strings zone_id, parent_id and name
  // could be swapped without a type error.
  return ActiveModel::unchanged({id, create_at, update_at, zone_id, parent_id, name});
}

base::Result<Model> Model::from_row(const db::Row& row) {
  Model m;
  KIV_TRY(row.read(Column::Id, m.id));
  KIV_TRY(row.read(Column::CreateAt, m.create_at));
  KIV_TRY(row.read(Column::UpdateAt, m.update_at));
  KIV_TRY(row.read(Column::ZoneId, m.zone_id));
  KIV_TRY(row.read(Column::ParentId, m.parent_id));
  KIV_TRY(row.read(Column::Name, m.name));
  return m;
}

}  // namespace zeva_dizadu::entity::dir_name
