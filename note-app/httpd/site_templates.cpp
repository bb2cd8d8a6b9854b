/*
 * Builds the site template set from the compiled-in page templates and assets, either fresh for
 * each caller or once for sharing.
 */
#include "note-app/httpd/site_templates.hpp"

#include "note-app/httpd/embeds.hpp"

namespace roro_vor::httpd::serve {

base::Result<::vellet::Vellet> TplEmbed::load_with_assets(const base::embed::Embed* assets) const {
  return tpls::text::load_embed(*this, assets, "roro_vor::httpd::serve");
}

base::Result<::vellet::Vellet> load_site_templates() {
  TplStaticEmbed assets;
  return TplEmbed().load_with_assets(&assets);
}

const base::Result<tpls::vellet::SharedVellet>& TPLS() {
  // The static keeps the whole result, so a failed first build stays and later calls return the
  // same error.
  static const base::Result<tpls::vellet::SharedVellet> shared = [] {
    TplStaticEmbed assets;
    return tpls::vellet::SharedVellet::create_from_loader_with_assets(TplEmbed(), assets);
  }();
  return shared;
}

}  // namespace roro_vor::httpd::serve
