#pragma once
// The pages of a publication: the factory that turns its notes into pages framed by the
// book's navigation, the names of page files and export folders, and the copying of
// the built-in templates into a user's template folder. Free of HTTP: the public view
// and the export both use it.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/embed.hpp"
#include "base/error.hpp"
#include "db/database.hpp"
#include "note-app/note/block/render/render.hpp"
#include "note-app/publish/model.hpp"
#include "note-app/publish/publish.hpp"
#include "template-engine/context.hpp"
#include "template-engine/registry.hpp"

namespace roro_vor::publish::render {

using note::block::render::render::RenderContext;

// A free text made safe as one file name: every run of reserved characters (< > : " /
// \ | ? * and the control characters U+0000-U+001F, U+007F, U+0080-U+009F) becomes one
// "_", a run of "." at the start and one at the end each become "_", and the reserved
// device names con, prn, aux, nul, com0-9 and lpt0-9 (lower case) gain a "_".
std::string sanitize_file_name(std::string_view text);

// The folder "templates" of the document directory.
base::Result<std::filesystem::path> get_template_dir();

// What every page of one rendering shares, made once: the template set, the context
// entries of the product ("app") and of the book ("publish", with its links), and the
// neighbours of every page. Only read while pages render, so pages rendered on several
// threads at once share one frame.
struct PageFrame {
  std::shared_ptr<const ::vellet::Vellet> set;
  ::vellet::context::Context shared;
  book_nav::BookNavNodes::Neighbours neighbours;
};

class PublishFactory {
 public:
  // Fails when the publication's `toc` is not a navigation tree.
  static base::Result<PublishFactory> create(publish::PublishDetails details);

  const model::PublishDetailsTpl& publish() const { return publish_; }
  model::PublishDetailsTpl& publish() { return publish_; }

  // The template set of a user template folder, used in place of the shared site set.
  void set_custom_templates(std::shared_ptr<const ::vellet::Vellet> set) {
    custom_tpls_ = std::move(set);
  }

  // Sets the link of every navigation entry and the context's `nav_ids`, in the
  // context's format; only the first call of a factory does anything.
  void update_book_navs_url(RenderContext& ctx);

  // The note a page shows: `note_id`, or the book's first page; "get default section of
  // publish failed" for an empty tree.
  base::Result<std::string> page_note_id(const std::optional<std::string>& note_id) const;

  // Renders the page of `note_id` (or the first page): reads the note's latest version
  // in the context's zone, renders its body, then the page template. Not exporting
  // (`out_dir` empty) gives the page's text; exporting writes its file and gives "".
  // `index` counts the pages rendered before in this export: the first is
  // "index.html". Runs blocking calls: call it on the blocking pool.
  base::Result<std::string> render_item(db::Executor& db, RenderContext& ctx,
                                        const std::optional<std::string>& note_id, uint32_t index);

  // The page of a note already read and rendered (`note.content`): the part of
  // `render_item` after the note is read.
  base::Result<std::string> render_page(RenderContext& ctx, model::DocDetailsTpl note,
                                        uint32_t index);

  // The frame of this factory's pages, made after the links are assigned and the custom
  // templates set (a later change is not seen). Fails while the shared site set is not
  // loaded.
  base::Result<PageFrame> page_frame() const;

  // `render_page` within `frame`. `page` is a copy of `frame.shared` that the calling
  // thread owns: this page's entries replace the last page's in it, so the book's
  // entries are not built again for every page.
  base::Result<std::string> render_framed(const PageFrame& frame, ::vellet::context::Context& page,
                                          RenderContext& ctx, model::DocDetailsTpl note,
                                          uint32_t index) const;

  // The export folder's name: the sanitised title, "_" and the local time as
  // "%Y-%m-%d_%H%M%S".
  std::string export_name() const;

  // Writes the built-in page templates and their assets into `dir`, which must not
  // exist ("导出失败，默认模板已存在。").
  static base::Status export_kivora_templates(std::filesystem::path dir);
  // Copies the files of `set` under "assets/" and those ending in "manifest.json" into
  // `dir`, hidden names left out.
  static base::Status export_tpls_assets(std::unique_ptr<base::embed::Embed> set,
                                         const std::filesystem::path& dir);

 private:
  explicit PublishFactory(model::PublishDetailsTpl publish) : publish_(std::move(publish)) {}

  std::shared_ptr<const ::vellet::Vellet> custom_tpls_;
  model::PublishDetailsTpl publish_;
  bool navs_url_set_ = false;
};

}  // namespace roro_vor::publish::render
