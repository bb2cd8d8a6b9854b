/*
 * Sets up the table of node renderers and joins it with the marks into one shared registry. Nodes
 * whose output is a fixed prefix, suffix and element are plain data; headings, images and flat
 * list items are classes because their output depends on attributes. Renderers append to
 * ctx.out_buf, with end telling the closing call from the opening one, so the two must write
 * matching halves. Heading levels and the ordered test go through one helper each, which keeps
 * both calls and both formats in agreement.
 */
#include "note-app/note/block/render/nodes.hpp"

#include <algorithm>
#include <limits>

#include "note-app/note/block/render/marks.hpp"
#include "note-app/note/block/render/nodes/kivora_image.hpp"
#include "note-app/note/block/render/nodes/kivora_item.hpp"
#include "note-app/note/block/render/nodes/kivora_katex.hpp"
#include "note-app/note/json_record.hpp"

namespace roro_vor::note::block::render::nodes {

using nlohmann::json;
using render::Attr;
using render::BlockRenderMeta;
using render::RenderContext;
using render::Tag;

namespace {

std::unique_ptr<render::IRender> common(BlockRenderMeta meta) {
  return std::make_unique<render::CommonBlockRender>(std::move(meta));
}

// The level of a heading whose attributes hold `level`.
int heading_level(const json& level) {
  // The limit is the full 64-bit range, so a huge level still counts as a number and is clamped
  // rather than falling back to 1.
  auto n = json_record::as_unsigned(level, std::numeric_limits<uint64_t>::max());
  if (!n) return 1;
  // Clamped while still 64 bits wide, so the cast to int cannot overflow: 0 gives 1, 3 stays 3 and
  // 9 gives 7.
  return static_cast<int>(std::clamp<uint64_t>(*n, 1, 7));
}

}  // namespace

render::Renders default_nodes() {
  render::Renders r;
  r.push_back(common({"doc", {"", ""}, {"div"}, false}));
  r.push_back(common({"paragraph", {"", "\n\n"}, {"p"}, false}));
  r.push_back(common({"blockquote", {"> ", "\n\n"}, {"blockquote"}, false}));
  r.push_back(common({"code_block", {"```\n", "\n```\n\n"}, {"pre", "code"}, false}));
  r.push_back(common({"hard_break", {"", " \n"}, {"br"}, true}));
  r.push_back(common({"horizontal_rule", {"---", "\n\n"}, {"hr"}, true}));
  r.push_back(common({"ul", {"", ""}, {"ul"}, false}));
  r.push_back(common({"ol", {"", ""}, {"ol"}, false}));
  r.push_back(common({"li", {"* ", "\n\n"}, {"li"}, false}));
  r.push_back(common({"kivora_block", {"", ""}, {}, false}));
  r.push_back(std::make_unique<HeadingBlockRender>());
  r.push_back(std::make_unique<ImageBlockRender>());
  r.push_back(std::make_unique<ListItemFlatBlockRender>());
  r.push_back(std::make_unique<kivora_image::KivoraImageBlockRender>());
  r.push_back(std::make_unique<kivora_katex::KivoraKatexBlockRender>());
  r.push_back(std::make_unique<kivora_item::KivoraItemRender>());
  return r;
}

bool is_ordered_item(const Attr& attrs) { return attrs.value_string("type") == "1"; }

// ---- heading -------------------------------------------------------------------------

HeadingBlockRender::HeadingBlockRender() : IRender({"heading", {}, {}, false}) {}

base::Status HeadingBlockRender::render_html(bool end, const Attr& attrs,
                                             RenderContext& ctx) const {
  const json* level = attrs.find("level");
  // Both the start and the end call return here when level is missing, so no closing tag appears
  // without its opening one.
  if (!level) return {};
  ctx.out_buf.append(end ? "</h" : "<h");
  ctx.out_buf.append(std::to_string(heading_level(*level)));
  ctx.out_buf.push_back('>');
  return {};
}

base::Status HeadingBlockRender::render_markdown(bool end, const Attr& attrs,
                                                 RenderContext& ctx) const {
  if (end) {
    ctx.out_buf.append("\n\n");
    return {};
  }
  const json* level = attrs.find("level");
  // Unlike HTML, a heading without level still gets a mark, as level 1; the count and character
  // form of append writes level 3 as three # signs.
  ctx.out_buf.append(static_cast<size_t>(level ? heading_level(*level) : 1), '#');
  ctx.out_buf.push_back(' ');
  return {};
}

// ---- img -----------------------------------------------------------------------------

ImageBlockRender::ImageBlockRender() : IRender({"img", {}, {}, true}) {}

base::Result<std::vector<Tag>> ImageBlockRender::get_tags(const Attr& attrs) const {
  return render::one_tag(attrs, "img", true);
}

base::Status ImageBlockRender::render_markdown(bool end, const Attr& attrs,
                                               RenderContext& ctx) const {
  if (end) return {};
  ctx.out_buf.append("![");
  ctx.out_buf.append(attrs.value_string("title"));
  ctx.out_buf.append("](");
  ctx.out_buf.append(attrs.value_string("src"));
  ctx.out_buf.append(")\n\n");
  return {};
}

// ---- list_item_flat ------------------------------------------------------------------

ListItemFlatBlockRender::ListItemFlatBlockRender() : IRender({"list_item_flat", {}, {}, false}) {}

base::Result<std::vector<Tag>> ListItemFlatBlockRender::get_tags(const Attr& attrs) const {
  int64_t indent = 0;
  if (const json* value = attrs.find("indent")) {
    // Unsigned is tested first because nlohmann also reports unsigned values as integers, and
    // reading one above the int64_t maximum as int64_t would not keep its value. Such a value,
    // like a missing, fractional or textual indent, leaves 0.
    if (value->is_number_unsigned()) {
      auto n = value->get<uint64_t>();
      if (n <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
        indent = static_cast<int64_t>(n);
      }
    } else if (value->is_number_integer()) {
      indent = value->get<int64_t>();
    }
  }
  Attr list_attrs;
  list_attrs.insert("data-indent", indent);
  std::vector<Tag> tags;
  tags.push_back(Tag{std::move(list_attrs), is_ordered_item(attrs) ? "ol" : "ul", false});
  tags.push_back(Tag{std::nullopt, "li", false});
  return tags;
}

base::Status ListItemFlatBlockRender::render_markdown(bool end, const Attr& attrs,
                                                      RenderContext& ctx) const {
  // Ordered items all get the number 1; Markdown counts a list up from its first item, so the
  // displayed numbers still rise.
  ctx.out_buf.append(end ? "\n" : (is_ordered_item(attrs) ? "1. " : "* "));
  return {};
}

}  // namespace roro_vor::note::block::render::nodes

namespace roro_vor::note::block::render::render {

Render Render::make() {
  return Render(build_renders(nodes::default_nodes()), build_renders(marks::default_marks()));
}

// A function-local static is built on the first call, once even when threads race, and is const so
// callers can share it.
const Render& Render::shared() {
  static const Render registry = make();
  return registry;
}

}  // namespace roro_vor::note::block::render::render
