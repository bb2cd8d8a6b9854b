#pragma once
// The built-in node renderers, in table order.

#include "note-app/note/block/render/render.hpp"

namespace roro_vor::note::block::render::nodes {

// doc, paragraph, blockquote, code_block, hard_break, horizontal_rule, ul, ol, li,
// kivora_block, heading, img, list_item_flat, kivora-image, kivora-katex, kivora_item.
render::Renders default_nodes();

// h1..h7 from the attribute level (a whole number, 0 taken as 1 and above 7 as 7; any
// other value as 1); without the attribute, no element in HTML.
class HeadingBlockRender final : public render::IRender {
 public:
  HeadingBlockRender();
  base::Status render_html(bool end, const render::Attr& attrs,
                           render::RenderContext& ctx) const override;
  base::Status render_markdown(bool end, const render::Attr& attrs,
                               render::RenderContext& ctx) const override;
};

// A self-closing img carrying the node's attributes.
class ImageBlockRender final : public render::IRender {
 public:
  ImageBlockRender();
  base::Result<std::vector<render::Tag>> get_tags(const render::Attr& attrs) const override;
  base::Status render_markdown(bool end, const render::Attr& attrs,
                               render::RenderContext& ctx) const override;
};

// A flat list item rendered where it stands (Markdown, or HTML without regrouping):
// ol or ul (type "1" is ordered) with data-indent, then li.
class ListItemFlatBlockRender final : public render::IRender {
 public:
  ListItemFlatBlockRender();
  base::Result<std::vector<render::Tag>> get_tags(const render::Attr& attrs) const override;
  base::Status render_markdown(bool end, const render::Attr& attrs,
                               render::RenderContext& ctx) const override;
};

// Whether a flat list item's attributes make it ordered: type is the string "1".
bool is_ordered_item(const render::Attr& attrs);

}  // namespace roro_vor::note::block::render::nodes
