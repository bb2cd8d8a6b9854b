#pragma once
// Formulas: typeset by the page's script in HTML; a fenced block in Markdown, or a
// formula picture to make in a Markdown export.

#include <string>
#include <string_view>

#include "note-app/note/block/render/render.hpp"

namespace roro_vor::note::block::render::nodes::kivora_katex {

// The first 16 upper-case hexadecimal digits of the SHA-256 of `expr`, then ".png".
std::string katex_file_name(std::string_view expr);

class KivoraKatexBlockRender final : public render::StartOnlyRender {
 public:
  KivoraKatexBlockRender();

 protected:
  base::Status start_html(const render::Attr& attrs, render::RenderContext& ctx) const override;
  base::Status start_markdown(const render::Attr& attrs, render::RenderContext& ctx) const override;
};

}  // namespace roro_vor::note::block::render::nodes::kivora_katex
