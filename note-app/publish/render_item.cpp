/*
 * Turns one note of a publication into a finished page. The note's blocks write into the shared
 * render context, whose collected output goes to render_page together with the id and title.
 */
#include "note-app/note/full.hpp"
#include "note-app/publish/render.hpp"

namespace roro_vor::publish::render {

base::Result<std::string> PublishFactory::render_item(db::Executor& db, RenderContext& ctx,
                                                      const std::optional<std::string>& note_id,
                                                      uint32_t index) {
  std::string id = KIV_TRY(page_note_id(note_id));
  ctx.current_note_id = id;
  update_book_navs_url(ctx);
  auto full = KIV_TRY(note::full::DocFull::create(db, id, ctx.zone_id));
  KIV_TRY(full.render_block(ctx));
  model::DocDetailsTpl note;
  note.content = KIV_TRY(ctx.take_output());
  // Moved only here, after DocFull::create has read it.
  note.id = std::move(id);
  note.title = full.doc().title;
  note.update_at = full.doc().create_at;
  return render_page(ctx, std::move(note), index);
}

}  // namespace roro_vor::publish::render
