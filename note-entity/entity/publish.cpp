/*
 * Converts a publication record between its in-memory form and the database layer, reading its
 * fields from a row and wrapping them as unchanged slots.
 */
#include "note-entity/entity/publish.hpp"

namespace zeva_dizadu::entity::publish {

ActiveModel Model::into_active_model() const {
  // The values are positional and follow the Column enum, so slug and title, both strings, could
  // swap places without a type error.
  return ActiveModel::unchanged({id, create_at, update_at, deleted, delete_at, zone_id, state, slug,
                                 title, logo, navs, toc, summary, fork_note, config_html,
                                 config_pdf, config_markdown});
}

base::Result<Model> Model::from_row(const db::Row& row) {
  // Reads fill a local record, so a failed one returns its error and no half-filled Model reaches
  // the caller.
  Model m;
  KIV_TRY(row.read(Column::Id, m.id));
  KIV_TRY(row.read(Column::CreateAt, m.create_at));
  KIV_TRY(row.read(Column::UpdateAt, m.update_at));
  KIV_TRY(row.read(Column::Deleted, m.deleted));
  KIV_TRY(row.read(Column::DeleteAt, m.delete_at));
  KIV_TRY(row.read(Column::ZoneId, m.zone_id));
  KIV_TRY(row.read(Column::State, m.state));
  KIV_TRY(row.read(Column::Slug, m.slug));
  KIV_TRY(row.read(Column::Title, m.title));
  KIV_TRY(row.read(Column::Logo, m.logo));
  KIV_TRY(row.read(Column::Navs, m.navs));
  KIV_TRY(row.read(Column::Toc, m.toc));
  KIV_TRY(row.read(Column::Summary, m.summary));
  KIV_TRY(row.read(Column::ForkNote, m.fork_note));
  KIV_TRY(row.read(Column::ConfigHtml, m.config_html));
  KIV_TRY(row.read(Column::ConfigPdf, m.config_pdf));
  KIV_TRY(row.read(Column::ConfigMarkdown, m.config_markdown));
  return m;
}

}  // namespace zeva_dizadu::entity::publish
