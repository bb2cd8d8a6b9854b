/*
 * Walks node trees and appends their HTML or Markdown to the buffer of a render context. A builder
 * collects the job's settings and hands over a context ready for use. For each node the walk looks
 * up renderers by type name and calls them twice, once to open and once to close, with the
 * children or text written in between. Renderers are const and write through the context, so one
 * registry can serve many renders, while a context belongs to one at a time.
 */
#include "note-app/note/block/render/render.hpp"

#include "base/utf8.hpp"
#include "note-app/note/json_record.hpp"

namespace roro_vor::note::block::render::render {

std::string_view format_name(RenderFormat format) {
  return format == RenderFormat::Html ? "Html" : "Markdown";
}

// The match is exact and case-sensitive, so html in lower case gives nullopt.
std::optional<RenderFormat> parse_format(std::string_view name) {
  if (name == "Html") return RenderFormat::Html;
  if (name == "Markdown") return RenderFormat::Markdown;
  return std::nullopt;
}

// ---- context -------------------------------------------------------------------------

RenderContextBuilder RenderContext::builder(std::string zone_id) {
  return RenderContextBuilder(std::move(zone_id));
}

base::Result<std::string> RenderContext::take_output() {
  std::string out = std::move(out_buf);
  // The buffer is replaced before the UTF-8 check, so after a failure the bad text is gone and the
  // next note starts from an empty buffer.
  out_buf = std::string();
  out_buf.reserve(kOutBufReserve);
  if (!base::valid_utf8(out)) return base::Error(std::string(kExportRenderFailed));
  return out;
}

// The current note id is required in either case. A non-empty link set then decides the chain by
// itself; only without one is the context's own refer needed.
base::Result<std::string> RenderContext::made_refer() const {
  if (!current_note_id) return base::Error(std::string(kMissingNoteId));
  if (!inner_link_set.is_empty()) return inner_link_set.refer_str(*current_note_id);
  if (!refer) return base::Error(std::string(kMissingRefer));
  std::string chain = *refer + "," + *current_note_id;
  // An empty refer would leave a leading comma: an empty text and n1 join to ",n1", which is cut
  // to "n1". A chain of nothing but commas becomes empty.
  size_t first = chain.find_first_not_of(',');
  return first == std::string::npos ? std::string() : chain.substr(first);
}

RenderContextBuilder::RenderContextBuilder(std::string zone_id) {
  ctx_.zone_id = std::move(zone_id);
}
// The setters return the builder for chaining and may come in any order; a repeated call replaces
// the earlier value.
RenderContextBuilder& RenderContextBuilder::format(RenderFormat v) {
  ctx_.format = v;
  return *this;
}
RenderContextBuilder& RenderContextBuilder::out_dir(std::string v) {
  ctx_.out_dir = std::move(v);
  return *this;
}
RenderContextBuilder& RenderContextBuilder::assets_cdn_prefix(std::string v) {
  ctx_.assets_cdn_prefix = std::move(v);
  return *this;
}
RenderContextBuilder& RenderContextBuilder::katex_img_jobs(std::map<std::string, std::string> v) {
  ctx_.katex_img_jobs = std::move(v);
  return *this;
}
RenderContextBuilder& RenderContextBuilder::image_download_jobs(
    std::map<std::string, std::string> v) {
  ctx_.image_download_jobs = std::move(v);
  return *this;
}
RenderContextBuilder& RenderContextBuilder::inner_link_set(InnerLinkSet v) {
  ctx_.inner_link_set = std::move(v);
  return *this;
}
RenderContextBuilder& RenderContextBuilder::refer(std::optional<std::string> v) {
  ctx_.refer = std::move(v);
  return *this;
}
RenderContextBuilder& RenderContextBuilder::for_public(bool v) {
  ctx_.for_public = v;
  return *this;
}
RenderContextBuilder& RenderContextBuilder::current_note_id(std::optional<std::string> v) {
  ctx_.current_note_id = std::move(v);
  return *this;
}
RenderContextBuilder& RenderContextBuilder::nav_ids(std::vector<std::string> v) {
  ctx_.nav_ids = std::move(v);
  return *this;
}
RenderContextBuilder& RenderContextBuilder::file_urls(FileUrls v) {
  ctx_.file_urls = std::move(v);
  return *this;
}

// Moves the collected settings out, so a builder is good for one context.
RenderContext RenderContextBuilder::build() {
  RenderContext ctx = std::move(ctx_);
  ctx.out_buf = std::string();
  ctx.out_buf.reserve(kOutBufReserve);
  ctx.node_path = {};
  ctx.node_path.reserve(10);
  return ctx;
}

// ---- renderer defaults ---------------------------------------------------------------

base::Result<std::vector<Tag>> IRender::get_tags(const Attr&) const {
  std::vector<Tag> tags;
  tags.reserve(meta_.tags.size());
  for (std::string_view name : meta_.tags) {
    tags.push_back(Tag{std::nullopt, std::string(name), meta_.self_close});
  }
  return tags;
}

base::Status IRender::render_html(bool end, const Attr& attrs, RenderContext& ctx) const {
  // The tags are worked out afresh for the opening and the closing call, so an override of
  // get_tags must give the same names for the same attributes both times.
  auto tags = KIV_TRY(get_tags(attrs));
  if (!end) {
    for (const Tag& t : tags) t.render_opening(ctx.out_buf);
  } else if (!self_close()) {
    // Closing runs backwards: tags listed as a, b open as a then b and close as b then a.
    for (auto it = tags.rbegin(); it != tags.rend(); ++it) {
      ctx.out_buf.append("</");
      ctx.out_buf.append(it->name);
      ctx.out_buf.push_back('>');
    }
  }
  return {};
}

std::vector<Tag> one_tag(std::optional<Attr> attrs, std::string name, bool self_close) {
  std::vector<Tag> tags;
  tags.push_back(Tag{std::move(attrs), std::move(name), self_close});
  return tags;
}

// Repeats the default body for tags without attributes, so a change to how tags are written there
// has to be made here too.
base::Status CommonBlockRender::render_html(bool end, const Attr&, RenderContext& ctx) const {
  const auto& tags = meta().tags;
  if (!end) {
    for (std::string_view name : tags) {
      ctx.out_buf.push_back('<');
      ctx.out_buf.append(name);
      ctx.out_buf.append(self_close() ? " />" : ">");
    }
  } else if (!self_close()) {
    for (auto it = tags.rbegin(); it != tags.rend(); ++it) {
      ctx.out_buf.append("</");
      ctx.out_buf.append(*it);
      ctx.out_buf.push_back('>');
    }
  }
  return {};
}

base::Status IRender::render_markdown(bool end, const Attr&, RenderContext& ctx) const {
  // get_md_tags is virtual, so a renderer can change its Markdown texts without replacing this
  // body.
  auto [opening, closing] = get_md_tags();
  ctx.out_buf.append(end ? closing : opening);
  return {};
}

base::Status IRender::render(RenderFormat format, bool end, const Attr& attrs,
                             RenderContext& ctx) const {
  return format == RenderFormat::Html ? render_html(end, attrs, ctx)
                                      : render_markdown(end, attrs, ctx);
}

// ---- registry and walk ---------------------------------------------------------------

Render::Map Render::build_renders(Renders renders) {
  Map map;
  for (auto& r : renders) {
    // The key is a copy owned by the map, independent of the view the renderer holds.
    std::string name(r->type_name());
    map.insert_or_assign(std::move(name), std::move(r));
  }
  return map;
}

// The map's transparent hash lets a view be looked up without building a string. The pointer
// returned is still owned by the map, and null means the type has no renderer.
const IRender* Render::find(const Map& map, std::string_view type) const {
  auto it = map.find(type);
  return it == map.end() ? nullptr : it->second.get();
}

base::Status Render::render(RenderContext& ctx, const std::vector<BlockNode>& nodes) const {
  for (const BlockNode& node : nodes) KIV_TRY(render_node(ctx, node));
  return {};
}

base::Status Render::render_node(RenderContext& ctx, const BlockNode& node) const {
  // node_path holds the nodes above this one.
  if (ctx.node_path.size() >= json_record::kMaxDepth) return block::too_deep_error();
  // Marks open in list order around the node and close in reverse below. A mark or node of unknown
  // type writes nothing itself, but the content inside it is still rendered.
  for (const BlockNode& mark : node.marks) {
    if (const IRender* r = find(marks_, mark.type))
      KIV_TRY(r->render(ctx.format, false, mark.attrs, ctx));
  }
  const IRender* node_render = find(nodes_, node.type);
  if (node_render) KIV_TRY(node_render->render(ctx.format, false, node.attrs, ctx));
  // Content takes precedence, even when it is empty: text is written only for a node that has no
  // content.
  if (node.content) {
    // Pushed after the node's opening call and popped before its closing one, so its own renderer
    // sees only its ancestors in the path.
    ctx.node_path.push_back(node.type);
    KIV_TRY(render(ctx, *node.content));
    ctx.node_path.pop_back();
  } else if (node.text) {
    if (ctx.format == RenderFormat::Html) {
      // Only HTML output is escaped here; in Markdown the text goes out as it stands.
      tag::escape_html(ctx.out_buf, *node.text);
    } else {
      ctx.out_buf.append(*node.text);
    }
  }
  if (node_render) KIV_TRY(node_render->render(ctx.format, true, node.attrs, ctx));
  for (auto it = node.marks.rbegin(); it != node.marks.rend(); ++it) {
    if (const IRender* r = find(marks_, it->type))
      KIV_TRY(r->render(ctx.format, true, it->attrs, ctx));
  }
  return {};
}

}  // namespace roro_vor::note::block::render::render
