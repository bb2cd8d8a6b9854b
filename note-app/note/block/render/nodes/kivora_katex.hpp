#pragma once
// Formulas: typeset by the page's script in HTML; a fenced block in Markdown, or a
// formula picture to make in a Markdown export.

#include <string>
#include <string_view>

#include "note-app/note/block/render/render.hpp"

namespace roro_vor::note::block::render::nodes::kivora_katex {

// The first 16 upper-case hexadecimal digits of the SHA-256 of `expr`, then ".png".
std::string katex_file_name(std::string_view expr);

class KivoraKatexBlockRender final : public render::IRender {
 public:
  KivoraKatexBlockRender();
  base::Result<std::vector<render::Tag>> get_tags(const render::Attr&) const override {
    return std::vector<render::Tag>{};
  }
  base::Status render_html(bool end, const render::Attr& attrs,
                           render::RenderContext& ctx) const override;
  base::Status render_markdown(bool end, const render::Attr& attrs,
                               render::RenderContext& ctx) const override;
};

}  // namespace roro_vor::note::block::render::nodes::kivora_katex
