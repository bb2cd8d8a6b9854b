#include "note-app/note/full.hpp"

#include "note-app/dir/details.hpp"
#include "note-app/note_tag/tag.hpp"

namespace roro_vor::note::full {

base::Result<DocFull> DocFull::create(db::Executor& db, std::string_view id,
                                      std::optional<std::string> zone_id) {
  if (!zone_id) {
    auto found = KIV_TRY(doc::fetch_doc_zone_id(db, id));
    if (!found) return base::Error("not found doc");
    zone_id = std::move(found->zone_id);
  }
  auto latest = KIV_TRY(doc::Doc(db, *zone_id).fetch(id, 0));
  if (!latest) return base::Error("not found");
  auto details = KIV_TRY(dir::details::path_details(db, *zone_id, latest->path_id));
  auto tags = KIV_TRY(note_tag::tag::NoteTag(db, *zone_id).tags(id));
  return DocFull(db, std::move(*latest), std::move(details.path), std::move(tags),
                 std::move(*zone_id));
}

}  // namespace roro_vor::note::full
