#pragma once
// The shared site template set: the page templates of published books with their
// assets, built once and shared by start-up, the HTML error reply, the reload route and
// publishing.

#include "base/error.hpp"
#include "tpls/vellet/shared_vellet.hpp"
#include "web/handler.hpp"

namespace roro_vor::httpd::serve {

// Built on first use from TplEmbed with TplStaticEmbed as asset set; concurrent first
// users wait. Copies of the handle share one slot, so "/state/reload/tpl" changes what
// every holder sees.
const base::Result<tpls::vellet::SharedVellet>& TPLS();

// A fresh template set from the compiled-in page templates and assets.
base::Result<::vellet::Vellet> load_site_templates();

}  // namespace roro_vor::httpd::serve

// The site template set as a handler input: a copy of the application state's handle.
template <>
inline constexpr bool web::kStateMember<tpls::vellet::SharedVellet> = true;
