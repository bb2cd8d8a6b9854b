/*
 * Fills a note tag Model from a database row and turns a Model into an ActiveModel.
 */
#include "note-entity/entity/note_tag.hpp"

namespace zeva_dizadu::entity::note_tag {

ActiveModel Model::into_active_model() const {
  // Values go by position in Column order; zone_id, note_id and tag are all strings, so a swap
  // could still compile.
  return ActiveModel::unchanged({id, create_at, zone_id, note_id, tag});
}

base::Result<Model> Model::from_row(const db::Row& row) {
  Model m;
  KIV_TRY(row.read(Column::Id, m.id));
  KIV_TRY(row.read(Column::CreateAt, m.create_at));
  KIV_TRY(row.read(Column::ZoneId, m.zone_id));
  KIV_TRY(row.read(Column::NoteId, m.note_id));
  KIV_TRY(row.read(Column::Tag, m.tag));
  return m;
}

}  // namespace zeva_dizadu::entity::note_tag
