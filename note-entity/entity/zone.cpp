/*
 * Loads a zone record from a database row field by field, stopping at the first failed read, and
 * wraps a record's fields as unchanged slots.
 */
#include "note-entity/entity/zone.hpp"

namespace zeva_dizadu::entity::zone {

ActiveModel Model::into_active_model() const {
  return ActiveModel::unchanged({id, create_at, update_at, uid, name, is_default});
}

base::Result<Model> Model::from_row(const db::Row& row) {
  Model m;
  KIV_TRY(row.read(Column::Id, m.id));
  KIV_TRY(row.read(Column::CreateAt, m.create_at));
  KIV_TRY(row.read(Column::UpdateAt, m.update_at));
  KIV_TRY(row.read(Column::Uid, m.uid));
  KIV_TRY(row.read(Column::Name, m.name));
  KIV_TRY(row.read(Column::IsDefault, m.is_default));
  return m;
}

}  // namespace zeva_dizadu::entity::zone
