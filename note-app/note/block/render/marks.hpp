#pragma once
// The built-in mark renderers, in table order.

#include "note-app/note/block/render/render.hpp"

namespace roro_vor::note::block::render::marks {

// bold, italic, strike, code, subscript, supscript, underline, css, link.
render::Renders default_marks();

// An a element with the mark's href and target="_blank"; in Markdown "[" … "](href)",
// or nothing at all without an href.
class LinkBlockRender final : public render::IRender {
 public:
  LinkBlockRender();
  base::Result<std::vector<render::Tag>> get_tags(const render::Attr& attrs) const override;
  base::Status render_markdown(bool end, const render::Attr& attrs,
                               render::RenderContext& ctx) const override;
};

// A span whose class is the mark's name; nothing in Markdown.
class CssBlockRender final : public render::IRender {
 public:
  CssBlockRender();
  base::Result<std::vector<render::Tag>> get_tags(const render::Attr& attrs) const override;
};

}  // namespace roro_vor::note::block::render::marks
