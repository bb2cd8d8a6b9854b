/*
 * Writes a link to another note. In HTML the address is the encoded note id plus .html, with the
 * first entry of ctx.nav_ids mapped to index.html; public pages add the referrer chain as refer
 * when the target lies outside the book. Markdown links by title instead.
 */
#include "note-app/note/block/render/nodes/kivora_item.hpp"

#include <algorithm>
#include <boost/url/encode.hpp>
#include <boost/url/grammar/alnum_chars.hpp>
#include <boost/url/grammar/lut_chars.hpp>

namespace roro_vor::note::block::render::nodes::kivora_item {

using render::Attr;
using render::RenderContext;

std::string encode_link_part(std::string_view text) {
  // Anything outside this set is escaped, so the chain a,b,n is written a%2Cb%2Cn.
  static constexpr boost::urls::grammar::lut_chars kPlain =
      boost::urls::grammar::lut_chars(boost::urls::grammar::alnum_chars) + '_' + '-';
  return boost::urls::encode(text, kPlain);
}

KivoraItemRender::KivoraItemRender() : StartOnlyRender({"kivora_item", {}, {}, true}) {}

base::Status KivoraItemRender::start_html(const Attr& attrs, RenderContext& ctx) const {
  auto model = KIV_TRY(attr::AttrModel::try_from(attrs));
  const auto& nav = ctx.nav_ids;
  bool in_book = std::find(nav.begin(), nav.end(), model.itemid) != nav.end();
  std::string address = !nav.empty() && nav.front() == model.itemid
                            ? std::string("index")
                            : encode_link_part(model.itemid);
  address += ".html";
  if (!ctx.is_extract_assets() && ctx.for_public && !in_book) {
    // Asked for only when needed, since made_refer can fail for want of a referrer or current
    // note, which links inside the book do without.
    std::string refer = KIV_TRY(ctx.made_refer());
    if (!refer.empty()) address += "?refer=" + encode_link_part(refer);
  }
  ctx.out_buf.append("<a");
  tag::write_attr(ctx.out_buf, "href", address);
  ctx.out_buf.push_back('>');
  tag::escape_html(ctx.out_buf, model.title);
  ctx.out_buf.append("</a>");
  return {};
}

base::Status KivoraItemRender::start_markdown(const Attr& attrs, RenderContext& ctx) const {
  auto model = KIV_TRY(attr::AttrModel::try_from(attrs));
  ctx.out_buf.append("[");
  ctx.out_buf.append(model.title);
  ctx.out_buf.append("](");
  ctx.out_buf.append(model.title);
  ctx.out_buf.append(".md)");
  return {};
}

}  // namespace roro_vor::note::block::render::nodes::kivora_item
