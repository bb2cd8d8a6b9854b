/*
 * Stores, deletes and lists tag rows with one statement per call, through an executor the caller
 * owns. Each row carries the zone id given at construction, and the later statements filter on it.
 */
#include "note-app/note_tag/tag.hpp"

#include "base/utils.hpp"
#include "db/time.hpp"
#include "note-entity/entity/note_tag.hpp"

namespace roro_vor::note_tag::tag {
namespace {
namespace t = zeva_dizadu::entity::note_tag;
}  // namespace

base::Status NoteTag::add(std::string_view tag, std::string_view note_id) {
  t::Model row;
  row.id = base::utils::kiv_nanoid();
  row.create_at = db::utc_now();
  row.zone_id = zone_id_;
  row.note_id = std::string(note_id);
  row.tag = std::string(tag);
  KIV_TRY(db_.execute(db::insert(row)));
  return {};
}

base::Status NoteTag::remove(std::string_view tag, std::string_view note_id) {
  // The three conditions apply together; without the zone one, rows of another zone with the same
  // note id and tag would go too.
  KIV_TRY(db_.execute(db::Delete(t::Entity{})
                          .where(db::eq(t::Column::ZoneId, zone_id_))
                          .where(db::eq(t::Column::NoteId, std::string(note_id)))
                          .where(db::eq(t::Column::Tag, std::string(tag)))));
  return {};
}

base::Result<std::vector<std::string>> NoteTag::tags(std::string_view note_id) {
  // No order is requested, so for a note with 150 rows it is unspecified which 100 come back.
  auto rows = KIV_TRY(db_.query(db::Select(t::Entity{})
                                    .column(t::Column::Tag)
                                    .where(db::eq(t::Column::ZoneId, zone_id_))
                                    .where(db::eq(t::Column::NoteId, std::string(note_id)))
                                    .limit(kListLimit)));
  std::vector<std::string> tags;
  tags.reserve(rows.size());
  // One unreadable row fails the whole list instead of shortening it.
  for (const db::Row& row : rows) tags.push_back(KIV_TRY(row.get<std::string>(t::Column::Tag)));
  return tags;
}

}  // namespace roro_vor::note_tag::tag
