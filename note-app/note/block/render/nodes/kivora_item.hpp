#pragma once
// Links to other notes: to the book's pages, with the referrer chain on public pages
// when the target lies outside the book.

#include <string>
#include <string_view>

#include "note-app/note/block/render/render.hpp"

namespace roro_vor::note::block::render::nodes::kivora_item {

// `text` with every byte outside [A-Za-z0-9_-] percent-encoded, so that an id or a
// referrer chain cannot change what the address it goes into means.
std::string encode_link_part(std::string_view text);

class KivoraItemRender final : public render::StartOnlyRender {
 public:
  KivoraItemRender();

 protected:
  base::Status start_html(const render::Attr& attrs, render::RenderContext& ctx) const override;
  base::Status start_markdown(const render::Attr& attrs, render::RenderContext& ctx) const override;
};

}  // namespace roro_vor::note::block::render::nodes::kivora_item
