#include "note-app/httpd/routes.hpp"

#include "note-app/httpd/static_routes.hpp"
#include "web/handler.hpp"
#include "web/layers.hpp"
#include "web/router.hpp"

namespace roro_vor::httpd {

namespace {

// The zone check, run by the zone router after a route's inputs and before its handler.
// The zone service adds it here: when the route took the required passport (the
// passport input leaves the signed-in user in the request's extensions), call
// `Zone::ensure_user_zone` with that user's id and the "zone_id" capture on the state's
// database handle, and answer its failure as a JsonError. Routes without a passport
// (the local store's upload and file routes, the export image upload) pass unchecked.
web::asio::awaitable<std::optional<web::Response>> zone_check(web::RequestContext&) {
  co_return std::nullopt;
}

// The zone router, nested at "/:zone_id" in the API router: folders, tags, notes,
// files and publications (routes 5 to 28).
web::Router zone_routes() {
  web::Router zone;
  zone.guard(zone_check);
  return zone;
}

// The API router, nested at "/api": the user routes, the zone list, the zone router,
// the anonymous client and the two publication-template routes (routes 1 to 31).
base::Result<web::Router> api_routes() {
  web::Router api;
  KIV_TRY(api.nest("/:zone_id", zone_routes()));
  return api;
}

// The root router, nested at the base URL: static files, the API, state routes and the
// book view (routes 32 to 37). "/state/reload/tpl" comes with the template service and
// the "/view/..." routes with publishing.
base::Result<web::Router> root_routes() {
  web::Router root;
  root.get("/static/be/*file", web::handler(&serve::tpl_assets))
      .get("/static/assets/*file", web::handler(&serve::fe_assets));
  KIV_TRY(root.nest("/api", KIV_TRY(api_routes())));
  root.get("/state/ping", web::handler(&serve::state_ping));
  return root;
}

}  // namespace

base::Result<web::Service> build_service(std::shared_ptr<const web::State> state,
                                         std::string_view base_url) {
  web::Router outer;
  KIV_TRY(outer.nest(base_url, KIV_TRY(root_routes())));
  outer.fallback(web::handler(&serve::handler_with_fallback)).with_state(std::move(state));
  web::Service routed = KIV_TRY(std::move(outer).into_service());
  return web::trace_layer(web::cors_layer(std::move(routed)));
}

}  // namespace roro_vor::httpd
