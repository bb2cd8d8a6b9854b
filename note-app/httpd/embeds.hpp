#pragma once
// The compiled-in sets that the HTTP routes serve (folders under assets/, see
// assets/README.md).

#include "base/embed.hpp"
#include "tpls/text/load.hpp"

namespace roro_vor::httpd::serve {

// Generated from the front end built out of frontend/, the assembled published-page
// assets and assets/tpl.
const base::embed::CompiledTable& fe_static_table();
const base::embed::CompiledTable& tpl_static_table();
const base::embed::CompiledTable& tpl_table();

// The editor front end: "index.html" and its files under "assets/".
class FeStaticEmbed final : public base::embed::CompiledEmbed {
 public:
  FeStaticEmbed() : CompiledEmbed(fe_static_table()) {}
};

// The static assets of published pages with their "assets-manifest.json".
class TplStaticEmbed final : public base::embed::CompiledEmbed {
 public:
  TplStaticEmbed() : CompiledEmbed(tpl_static_table()) {}
};

// The page templates of published books: the note page and its Markdown form, the page
// macros, fragments, icons, the 404 page and the publication list.
class TplEmbed final : public base::embed::CompiledEmbed, public tpls::text::LoadTpls {
 public:
  TplEmbed() : CompiledEmbed(tpl_table()) {}

  // Loads every template of the set ("loaded tpl names: ..." at INFO under this module),
  // with `assets` (else the set itself) as asset set.
  base::Result<::vellet::Vellet> load_with_assets(
      const base::embed::Embed* assets) const override;
};

}  // namespace roro_vor::httpd::serve
