/*
 * Gathers the product settings from CONF() once and gives them a JSON form for the templates.
 */
#include "note-app/env/tpl.hpp"

#include "note-app/env/conf.hpp"

namespace roro_vor::env::tpl {

// nlohmann::json finds this function by argument-dependent lookup, so it must stay in the
// namespace of AppTplContext.
void to_json(nlohmann::json& j, const AppTplContext& ctx) {
  j = nlohmann::json{{"base_url", ctx.base_url},
                     {"product_name", ctx.product_name},
                     {"product_url", ctx.product_url},
                     {"complain_text", ctx.complain_text},
                     {"complain_url", ctx.complain_url}};
}

}  // namespace roro_vor::env::tpl

namespace roro_vor {

const env::tpl::AppTplContext& APP_TPL_CTX() {
  // The lambda runs on the first call only, and concurrent first callers wait for it.
  static const env::tpl::AppTplContext ctx = [] {
    env::tpl::AppTplContext c;
    const auto& store = CONF();
    // If the store failed to load, every field stays empty and no error is reported here.
    if (!store.ok()) return c;
    c.base_url = store->get_string_or("base_url", "");
    c.product_name = store->get_string_or("app.product_name", "");
    c.product_url = store->get_string_or("app.product_url", "");
    c.complain_text = store->get_string_or("app.complain_text", "");
    c.complain_url = store->get_string_or("app.complain_url", "");
    return c;
  }();
  return ctx;
}

}  // namespace roro_vor
