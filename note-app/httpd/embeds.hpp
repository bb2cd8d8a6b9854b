#pragma once
// The compiled-in sets that the HTTP routes serve (folders under assets/, see
// assets/README.md).

#include "base/embed.hpp"

namespace roro_vor::httpd::serve {

// Generated from assets/fe and assets/tpl-static.
const base::embed::CompiledTable& fe_static_table();
const base::embed::CompiledTable& tpl_static_table();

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

}  // namespace roro_vor::httpd::serve
