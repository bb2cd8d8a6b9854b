/*
 * Converts a `user` row into a `Model`, reading the cells by column, and a `Model` into an active
 * model whose slots count as unchanged.
 */
#include "entity/entity/user.hpp"

namespace entity::entity::user {

ActiveModel Model::into_active_model() const {
  // The values go by position, in the order of `Model`'s fields; neighbouring strings could be
  // swapped without a type error.
  return ActiveModel::unchanged(
      {id, create_at, update_at, account, name, password, salt, state, deleted, delete_at});
}

base::Result<Model> Model::from_row(const db::Row& row) {
  Model m;
  KIV_TRY(row.read(Column::Id, m.id));
  KIV_TRY(row.read(Column::CreateAt, m.create_at));
  KIV_TRY(row.read(Column::UpdateAt, m.update_at));
  KIV_TRY(row.read(Column::Account, m.account));
  KIV_TRY(row.read(Column::Name, m.name));
  KIV_TRY(row.read(Column::Password, m.password));
  KIV_TRY(row.read(Column::Salt, m.salt));
  KIV_TRY(row.read(Column::State, m.state));
  KIV_TRY(row.read(Column::Deleted, m.deleted));
  KIV_TRY(row.read(Column::DeleteAt, m.delete_at));
  return m;
}

}  // namespace entity::entity::user
