#pragma once
// A note prepared for a page: its latest version with its folder path and tags, and the
// rendering of a block-based body.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "db/database.hpp"
#include "note-app/dir/path.hpp"
#include "note-app/note/block/block.hpp"
#include "note-app/note/block/render/render.hpp"
#include "note-app/note/doc.hpp"
#include "note-app/note/doc/body.hpp"

namespace roro_vor::note::full {

using block::render::render::RenderContext;

// Renders the document body `body` (a BodyModel) of a note of zone `zone_id` into
// `ctx`: its stored block versions in body order (missing ones left out, one shown
// twice rendered once), the flat list items regrouped into lists for HTML. While the
// context collects the notes of an export, the notes the blocks link to join its
// inner-link set, reached from the context's current note ("missing current note id"
// without one). The output stays in the context.
base::Status render_blocks(db::Executor& db, std::string_view zone_id, const nlohmann::json& body,
                           RenderContext& ctx);

// `render_blocks` in its two steps, for callers that read on the blocking pool and
// render elsewhere: the body and its stored blocks, read from the database, then the
// render, which touches no database.
struct BodyBlocks {
  doc::BodyModel body;
  std::vector<block::block::BlockItem> blocks;

  // Whether every block version the body names was found: only then does its render
  // stay the same when blocks are posted later.
  bool complete() const;
};
base::Result<BodyBlocks> fetch_body_blocks(db::Executor& db, std::string_view zone_id,
                                           const nlohmann::json& body);
base::Status render_body_blocks(const BodyBlocks& fetched, RenderContext& ctx);

// The image URLs of the renderers, from the zone's local file store: a key that the store
// refuses gets no URL.
block::render::render::FileUrls local_file_urls();

// The base of the file URLs that `local_file_urls` gives now: part of what a rendered
// body depends on besides the stored rows.
std::string file_url_base();

// The key of the reading route's HTML of version `doc` of zone `zone_id` in the HTML
// cache (note/html_cache.hpp): the zone, the version, and the base of the file URLs
// that `local_file_urls` gives now.
std::string reading_html_key(std::string_view zone_id, const doc::DocItem& doc);

class DocFull {
 public:
  // The latest version of note `id` in `zone_id`, or, with no zone given, in the zone of
  // any stored version of it ("not found doc" when there is none). "not found" when the
  // zone holds no latest version; errors of the folder path and the tags come back.
  static base::Result<DocFull> create(db::Executor& db, std::string_view id,
                                      std::optional<std::string> zone_id);

  const doc::DocItem& doc() const { return doc_; }
  doc::DocItem& doc() { return doc_; }
  const dir::path::DirPathString& path() const { return path_; }
  const std::vector<std::string>& tags() const { return tags_; }
  const std::string& zone_id() const { return zone_id_; }

  // Renders the document's body into `ctx`; the document's `data` is null afterwards.
  base::Status render_block(RenderContext& ctx);

 private:
  DocFull(db::Executor& db, doc::DocItem doc, dir::path::DirPathString path,
          std::vector<std::string> tags, std::string zone_id)
      : db_(&db),
        doc_(std::move(doc)),
        path_(std::move(path)),
        tags_(std::move(tags)),
        zone_id_(std::move(zone_id)) {}

  db::Executor* db_;
  doc::DocItem doc_;
  dir::path::DirPathString path_;
  std::vector<std::string> tags_;
  std::string zone_id_;
};

}  // namespace roro_vor::note::full
