/*
 * Turns a page error into a 404 reply through the site templates, falling back to plain text when
 * the set is not loaded or the page fails to render. Each of the three outcomes keeps status 404.
 */
#include "tpls/error_page.hpp"

#include "tpls/vellet/engine_error.hpp"

namespace tpls::error_page {
namespace {

web::Response render(const setup::SetupConf& conf, const response::PageError& page) {
  auto set = conf.shared_tpls->try_vellet();
  if (!set.ok()) {
    base::Error no_set = base::Error(page.display()).caused_by(set.error());
    return web::make_reply(404, web::kTextPlainUtf8, "load templates failed: " + no_set.one_line());
  }
  ::vellet::context::Context context;
  if (conf.tpl_context) context.extend(*conf.tpl_context);
  context.insert("msg", page.display());
  auto rendered = (*set)->render("error/404.html", context);
  if (!rendered.ok()) {
    base::Error failed =
        base::Error(page.display()).caused_by(vellet::from_engine_error(rendered.error()));
    return web::make_reply(404, web::kTextPlainUtf8, "render template error: " + failed.one_line());
  }
  return web::make_reply(404, web::kTextHtmlUtf8, std::move(rendered).value());
}

}  // namespace

response::NotFoundPage renderer(std::shared_ptr<const setup::SetupConf> conf) {
  // The lambda below dereferences both pointers unchecked, so null is ruled out here; a missing
  // base context is allowed and handled in render().
  if (!conf || !conf->shared_tpls) return nullptr;
  // The lambda shares ownership of the settings, keeping them alive while the renderer is
  // installed.
  return [conf = std::move(conf)](const response::PageError& page) { return render(*conf, page); };
}

}  // namespace tpls::error_page
