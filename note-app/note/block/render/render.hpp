#pragma once
// The render framework: the render context, the renderer contract, the table-driven
// renderer and the registry that walks node trees into HTML or Markdown.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "note-app/note/block/render/attr.hpp"
#include "note-app/note/block/render/block.hpp"
#include "note-app/note/block/render/link_set.hpp"
#include "note-app/note/block/render/tag.hpp"

namespace roro_vor::note::block::render::render {

using attr::Attr;
using block::BlockNode;
using link_set::InnerLinkSet;
using tag::Tag;

enum class RenderFormat { Html, Markdown };
// "Html" or "Markdown".
std::string_view format_name(RenderFormat format);
std::optional<RenderFormat> parse_format(std::string_view name);

// The texts of the context's errors.
inline constexpr std::string_view kMissingNoteId = "缺少记录ID";
inline constexpr std::string_view kMissingRefer = "缺少访问上下文";
inline constexpr std::string_view kExportRenderFailed = "export render result failed";

// What the image renderer needs of the file store, filled in by whoever builds the
// context (the note store wires the zone's local store in). Both must be set before an
// image with a store key is rendered.
struct FileUrls {
  // The absolute access URL of `store_key` in zone `zone_id`, with the thumbnail of
  // `width` (which the store snaps to its widths) when a width is given; fails with the
  // store's error ("parse file access_url failed").
  std::function<base::Result<std::string>(std::string_view zone_id, std::string_view store_key,
                                          std::optional<uint32_t> width)>
      access_url;
  // Whether the store would take `store_key` at all; a refused key is never turned into
  // a URL.
  std::function<bool(std::string_view store_key)> acceptable;
};

// The room a fresh output buffer reserves: a long note's page fits, and a longer one
// grows the buffer. (A megabyte reserved twice per render, at each start and each take,
// cost the allocator more than the small renders it served.)
inline constexpr size_t kOutBufReserve = 64 * 1024;

class RenderContextBuilder;

// The state of one render job: the output and everything a renderer may consult or
// fill. One task uses it at a time; it renders any number of notes.
struct RenderContext {
  std::string zone_id;
  RenderFormat format = RenderFormat::Html;
  std::string out_buf;
  // The folder of an export; non-empty means images and formulas become its files.
  std::string out_dir;
  std::string assets_cdn_prefix;
  // Formula image path → formula source (Markdown exports).
  std::map<std::string, std::string> katex_img_jobs;
  // Asset path inside the export → file URL.
  std::map<std::string, std::string> image_download_jobs;
  InnerLinkSet inner_link_set;
  std::optional<std::string> refer;
  bool for_public = true;
  std::optional<std::string> current_note_id;
  // The note ids of the book's navigation in pre-order; the first is the book's first page.
  std::vector<std::string> nav_ids;
  // The types of the nodes whose content is being walked, innermost last.
  std::vector<std::string> node_path;
  FileUrls file_urls;

  static RenderContextBuilder builder(std::string zone_id);

  bool is_extract_assets() const { return !out_dir.empty(); }
  // The text written so far, leaving a fresh buffer; "export render result failed" when
  // it is not valid UTF-8.
  base::Result<std::string> take_output();
  // The referrer chain for a link to a note outside the book.
  base::Result<std::string> made_refer() const;
};

class RenderContextBuilder {
 public:
  explicit RenderContextBuilder(std::string zone_id);
  RenderContextBuilder& format(RenderFormat v);
  RenderContextBuilder& out_dir(std::string v);
  RenderContextBuilder& assets_cdn_prefix(std::string v);
  RenderContextBuilder& katex_img_jobs(std::map<std::string, std::string> v);
  RenderContextBuilder& image_download_jobs(std::map<std::string, std::string> v);
  RenderContextBuilder& inner_link_set(InnerLinkSet v);
  RenderContextBuilder& refer(std::optional<std::string> v);
  RenderContextBuilder& for_public(bool v);
  RenderContextBuilder& current_note_id(std::optional<std::string> v);
  RenderContextBuilder& nav_ids(std::vector<std::string> v);
  RenderContextBuilder& file_urls(FileUrls v);
  // The context with a fresh output buffer (`kOutBufReserve` reserved) and an empty node path.
  RenderContext build();

 private:
  RenderContext ctx_;
};

// The description of a table-driven renderer.
struct BlockRenderMeta {
  std::string_view name;
  std::pair<std::string_view, std::string_view> md;  // opening, closing
  std::vector<std::string_view> tags;                // outermost first
  bool self_close = false;
};

// A node or mark renderer. The default bodies write the meta's tags (HTML) or its
// Markdown texts; a renderer replaces what it needs.
class IRender {
 public:
  explicit IRender(BlockRenderMeta meta) : meta_(std::move(meta)) {}
  virtual ~IRender() = default;
  IRender(const IRender&) = delete;
  IRender& operator=(const IRender&) = delete;

  std::string_view type_name() const { return meta_.name; }
  virtual base::Result<std::vector<Tag>> get_tags(const Attr& attrs) const;
  virtual std::pair<std::string_view, std::string_view> get_md_tags() const { return meta_.md; }
  bool self_close() const { return meta_.self_close; }

  virtual base::Status render_html(bool end, const Attr& attrs, RenderContext& ctx) const;
  virtual base::Status render_markdown(bool end, const Attr& attrs, RenderContext& ctx) const;
  virtual base::Status render(RenderFormat format, bool end, const Attr& attrs,
                              RenderContext& ctx) const;

 protected:
  const BlockRenderMeta& meta() const { return meta_; }

 private:
  BlockRenderMeta meta_;
};

// The table-driven renderer: the default bodies, tags without attributes. Its HTML is
// written straight from the meta (what the default body writes, without building tags).
class CommonBlockRender final : public IRender {
 public:
  using IRender::IRender;
  base::Status render_html(bool end, const Attr& attrs, RenderContext& ctx) const override;
};

// A renderer that writes everything at the start of its node and nothing at its end,
// in both formats, and has no tags of its own.
class StartOnlyRender : public IRender {
 public:
  using IRender::IRender;
  base::Result<std::vector<Tag>> get_tags(const Attr&) const final { return std::vector<Tag>{}; }
  base::Status render_html(bool end, const Attr& attrs, RenderContext& ctx) const final {
    return end ? base::Status() : start_html(attrs, ctx);
  }
  base::Status render_markdown(bool end, const Attr& attrs, RenderContext& ctx) const final {
    return end ? base::Status() : start_markdown(attrs, ctx);
  }

 protected:
  virtual base::Status start_html(const Attr& attrs, RenderContext& ctx) const = 0;
  virtual base::Status start_markdown(const Attr& attrs, RenderContext& ctx) const = 0;
};

// The tag list of a renderer that writes one element.
std::vector<Tag> one_tag(std::optional<Attr> attrs, std::string name, bool self_close);

using Renders = std::vector<std::unique_ptr<IRender>>;

class Render {
 public:
  struct NameHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  using Map = std::unordered_map<std::string, std::unique_ptr<IRender>, NameHash, std::equal_to<>>;

  Render(Map node_renders, Map mark_renders)
      : nodes_(std::move(node_renders)), marks_(std::move(mark_renders)) {}
  // The registry of the built-in node and mark renderers (nodes.hpp, marks.hpp).
  static Render make();
  // One registry of `make`, built on first use and shared by every thread: rendering
  // only reads it (the renderers keep no state; a render's state is its context).
  static const Render& shared();
  // Type name → renderer; a later renderer of a name replaces an earlier one.
  static Map build_renders(Renders renders);

  // Appends the rendered nodes to ctx.out_buf; the first renderer error ends the walk
  // and is returned, and so is "deserialize BlockNode failed" for a tree nested deeper
  // than json_record::kMaxDepth.
  base::Status render(RenderContext& ctx, const std::vector<BlockNode>& nodes) const;

 private:
  base::Status render_node(RenderContext& ctx, const BlockNode& node) const;
  const IRender* find(const Map& map, std::string_view type) const;

  Map nodes_;
  Map marks_;
};

}  // namespace roro_vor::note::block::render::render
