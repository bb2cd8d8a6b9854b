/*
 * Builds the table of mark renderers that becomes half of the shared render registry. Marks with a
 * fixed pair of Markdown delimiters and a fixed element need only data, while css and link take
 * values from the mark's attributes, so they are classes whose get_tags builds the element on each
 * call.
 */
#include "note-app/note/block/render/marks.hpp"

namespace roro_vor::note::block::render::marks {

using render::Attr;
using render::BlockRenderMeta;
using render::RenderContext;
using render::Tag;

namespace {

std::unique_ptr<render::IRender> common(BlockRenderMeta meta) {
  return std::make_unique<render::CommonBlockRender>(std::move(meta));
}

}  // namespace

render::Renders default_marks() {
  render::Renders r;
  r.push_back(common({"bold", {"**", "**"}, {"strong"}, false}));
  r.push_back(common({"italic", {"*", "*"}, {"em"}, false}));
  r.push_back(common({"strike", {"~~", "~~"}, {"strike"}, false}));
  r.push_back(common({"code", {"`", "`"}, {"code"}, false}));
  r.push_back(common({"subscript", {"<sub>", "</sub>"}, {"sub"}, false}));
  r.push_back(common({"supscript", {"<sup>", "</sup>"}, {"sup"}, false}));
  r.push_back(common({"underline", {"<u>", "</u>"}, {"u"}, false}));
  r.push_back(std::make_unique<CssBlockRender>());
  r.push_back(std::make_unique<LinkBlockRender>());
  return r;
}

LinkBlockRender::LinkBlockRender() : IRender({"link", {}, {}, false}) {}

base::Result<std::vector<Tag>> LinkBlockRender::get_tags(const Attr& attrs) const {
  Attr a;
  // Only href is carried over, so other attributes set on the mark do not reach the element.
  a.copy_from(attrs, "href", "href");
  a.insert("target", "_blank");
  return render::one_tag(std::move(a), "a", false);
}

base::Status LinkBlockRender::render_markdown(bool end, const Attr& attrs,
                                              RenderContext& ctx) const {
  // Tested before end, so for the same attributes the start and end calls either both write or
  // both stay silent, and no bracket is left unpaired.
  if (!attrs.contains("href")) return {};
  if (!end) {
    ctx.out_buf.push_back('[');
  } else {
    ctx.out_buf.append("](");
    ctx.out_buf.append(attrs.value_string("href"));
    ctx.out_buf.push_back(')');
  }
  return {};
}

CssBlockRender::CssBlockRender() : IRender({"css", {}, {}, false}) {}

base::Result<std::vector<Tag>> CssBlockRender::get_tags(const Attr& attrs) const {
  Attr a;
  a.copy_from(attrs, "name", "class");
  return render::one_tag(std::move(a), "span", false);
}

}  // namespace roro_vor::note::block::render::marks
