/*
 * Loads a note and renders its body in two stages: `fetch_body_blocks` parses the body and reads
 * the stored blocks, then `render_body_blocks` turns them into nodes and renders those into the
 * caller's context. `DocFull::create` settles the zone first, because the version, the folder path
 * and the tags are all looked up within it.
 */
#include "note-app/note/full.hpp"

#include <unordered_set>

#include "note-app/dir/details.hpp"
#include "note-app/env/app.hpp"
#include "note-app/note/html_cache.hpp"
#include "note-app/note/version_key.hpp"
#include "note-app/note/block/render/nodes/list_item_flat.hpp"
#include "note-app/note_tag/tag.hpp"
#include "note-app/storage/keys.hpp"
#include "note-app/storage/local.hpp"

namespace roro_vor::note::full {
namespace {

// The note ids the blocks' link indexes hold, in block order.
base::Result<std::vector<std::string>> linked_notes(const std::vector<block::block::BlockItem>& items) {
  std::vector<std::string> ids;
  for (const auto& item : items) {
    // No link index, or a null one, means the block adds no links; any other value that is not an
    // array fails the call.
    if (!item.inner_link || item.inner_link->is_null()) continue;
    const nlohmann::json& listed = *item.inner_link;
    if (!listed.is_array()) {
      return base::Error("invalid inner link ids")
          .caused_by(base::Error("the link index of " + item.id_key() + " is no list"));
    }
    for (const auto& id : listed) {
      if (!id.is_string()) {
        return base::Error("invalid inner link ids")
            .caused_by(base::Error("the link index of " + item.id_key() + " holds a non-text"));
      }
      ids.push_back(id.get<std::string>());
    }
  }
  return ids;
}

}  // namespace

base::Result<BodyBlocks> fetch_body_blocks(db::Executor& db, std::string_view zone_id,
                                           const nlohmann::json& body) {
  BodyBlocks fetched;
  fetched.body = KIV_TRY(doc::BodyModel::try_from(body));
  fetched.blocks = KIV_TRY(block::block::fetch_blocks(fetched.body, db, zone_id));
  return fetched;
}

bool BodyBlocks::complete() const {
  // A set, because a version named twice counts once: a body listing a@1, a@1 and b@2 is complete
  // with two blocks.
  std::unordered_set<std::string_view> named;
  for (const doc::BlockRef& ref : body.body) named.insert(ref.bid);
  return blocks.size() == named.size();
}

std::string file_url_base() {
  // The file URLs are the absolute URL of the file route: what the server's protocol,
  // host (or listening address) and base path make of it now.
  return env::app::resolve_url("", true);
}

std::string reading_html_key(std::string_view zone_id, const doc::DocItem& doc) {
  // Each part is preceded by its length, so for zone "z1" the key starts "7:reading2:z1". The URL
  // base is read at each call, so it is the one in force now.
  return html_cache::HtmlCache::key(
      {"reading", zone_id, version_key(doc.id, doc.create_at), file_url_base()});
}

base::Status render_body_blocks(const BodyBlocks& fetched, RenderContext& ctx) {
  // With an empty set the link indexes are not looked at, so a malformed one cannot fail an
  // ordinary render.
  if (!ctx.inner_link_set.is_empty()) {
    auto linked = KIV_TRY(linked_notes(fetched.blocks));
    if (!linked.empty()) {
      // Checked only once there are links to add: blocks without links render even when the
      // context has no current note.
      if (!ctx.current_note_id) return base::Error("missing current note id");
      KIV_TRY(ctx.inner_link_set.add(std::move(linked), *ctx.current_note_id));
    }
  }
  auto nodes = KIV_TRY(block::block::block_nodes(fetched.blocks));
  if (ctx.format == block::render::render::RenderFormat::Html) {
    nodes = KIV_TRY(
        block::render::nodes::list_item_flat::to_bulleted_list(fetched.body, std::move(nodes)));
  }
  return block::render::render::Render::shared().render(ctx, nodes);
}

base::Status render_blocks(db::Executor& db, std::string_view zone_id, const nlohmann::json& body,
                           RenderContext& ctx) {
  return render_body_blocks(KIV_TRY(fetch_body_blocks(db, zone_id, body)), ctx);
}

block::render::render::FileUrls local_file_urls() {
  block::render::render::FileUrls urls;
  // The callbacks capture nothing and look the storage up by zone at each call, so they may
  // outlive this function.
  urls.access_url = [](std::string_view zone_id, std::string_view store_key,
                       std::optional<uint32_t> width) {
    return file_storage::get_storage(zone_id).access_url(store_key, width);
  };
  urls.acceptable = [](std::string_view store_key) {
    return file_storage::store_key_acceptable(store_key);
  };
  return urls;
}

base::Status DocFull::render_block(RenderContext& ctx) {
  // The body is moved out before rendering, so it is gone even when the render fails, and a second
  // call would hand null to the parser.
  const nlohmann::json body = doc_.take_data();
  return render_blocks(*db_, zone_id_, body, ctx);
}

base::Result<DocFull> DocFull::create(db::Executor& db, std::string_view id,
                                      std::optional<std::string> zone_id) {
  if (!zone_id) {
    auto found = KIV_TRY(doc::fetch_doc_zone_id(db, id));
    if (!found) return base::Error("not found doc");
    zone_id = std::move(found->zone_id);
  }
  // A `ts` of 0 asks for the latest version. This read comes before the folder lookup, which needs
  // its `path_id`.
  auto latest = KIV_TRY(doc::Doc(db, *zone_id).fetch(id, 0));
  if (!latest) return base::Error("not found");
  auto details = KIV_TRY(dir::details::path_details(db, *zone_id, latest->path_id));
  auto tags = KIV_TRY(note_tag::tag::NoteTag(db, *zone_id).tags(id));
  // The moves wait until here because the lookups above still read `latest` and `zone_id`. The
  // result keeps a pointer to `db`, which must outlive it for `render_block`.
  return DocFull(db, std::move(*latest), std::move(details.path), std::move(tags),
                 std::move(*zone_id));
}

}  // namespace roro_vor::note::full
