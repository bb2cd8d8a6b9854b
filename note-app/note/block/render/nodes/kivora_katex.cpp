/*
 * Writes a formula as an HTML block or as Markdown, where an export links to a picture and queues
 * the expression in ctx.katex_img_jobs under that picture's path.
 */
#include "note-app/note/block/render/nodes/kivora_katex.hpp"

#include "base/utils.hpp"
#include "template-engine/builtins/unicode.hpp"

namespace roro_vor::note::block::render::nodes::kivora_katex {

using render::Attr;
using render::RenderContext;

std::string katex_file_name(std::string_view expr) {
  return base::utils::sha256(expr).substr(0, 16) + ".png";
}

KivoraKatexBlockRender::KivoraKatexBlockRender()
    : StartOnlyRender({"kivora-katex", {}, {}, true}) {}

base::Status KivoraKatexBlockRender::start_html(const Attr& attrs, RenderContext& ctx) const {
  std::string expr = attrs.value_string("expr");
  std::string_view formula = vellet::builtins::unicode::trim(expr);
  // HTML drops a formula of spaces only, while Markdown tests the untrimmed text and keeps it.
  if (formula.empty()) return {};
  ctx.out_buf.append("<div class=\"block-formula invisible\">");
  tag::escape_html(ctx.out_buf, formula);
  ctx.out_buf.append("</div>");
  return {};
}

base::Status KivoraKatexBlockRender::start_markdown(const Attr& attrs, RenderContext& ctx) const {
  std::string expr = attrs.value_string("expr");
  if (expr.empty()) return {};
  if (ctx.is_extract_assets()) {
    std::string path = "assets/formula/" + katex_file_name(expr);
    ctx.out_buf.append("\n\n![](");
    ctx.out_buf.append(path);
    ctx.out_buf.append(")\n\n");
    // path and expr are moved from here, so this must follow the append of path. Equal formulas
    // hash to one path and so queue one job.
    ctx.katex_img_jobs.insert_or_assign(std::move(path), std::move(expr));
  } else {
    ctx.out_buf.append("\n\n```formula\n");
    ctx.out_buf.append(expr);
    ctx.out_buf.append("\n```\n\n");
  }
  return {};
}

}  // namespace roro_vor::note::block::render::nodes::kivora_katex
