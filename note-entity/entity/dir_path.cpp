/*
 * Fills a folder tree path Model from a database row and turns a Model into an ActiveModel.
 */
#include "note-entity/entity/dir_path.hpp"

namespace zeva_dizadu::entity::dir_path {

ActiveModel Model::into_active_model() const {
  return ActiveModel::unchanged({id, create_at, ancestor, descendant, depth});
}

base::Result<Model> Model::from_row(const db::Row& row) {
  Model m;
  // The first column that cannot be read ends the function with its error.
  KIV_TRY(row.read(Column::Id, m.id));
  KIV_TRY(row.read(Column::CreateAt, m.create_at));
  KIV_TRY(row.read(Column::Ancestor, m.ancestor));
  KIV_TRY(row.read(Column::Descendant, m.descendant));
  KIV_TRY(row.read(Column::Depth, m.depth));
  return m;
}

}  // namespace zeva_dizadu::entity::dir_path
