#include "note-app/httpd/routes.hpp"

#include "note-app/client/http.hpp"
#include "note-app/dir/http.hpp"
#include "note-app/httpd/static_routes.hpp"
#include "note-app/note/http.hpp"
#include "note-app/note_tag/http.hpp"
#include "note-app/publish/http.hpp"
#include "note-app/storage/http.hpp"
#include "note-app/zone/http.hpp"
#include "user/http.hpp"
#include "web/handler.hpp"
#include "web/layers.hpp"
#include "web/router.hpp"

namespace roro_vor::httpd {

namespace {

// The zone router, nested at "/:zone_id" in the API router: the routes that work inside
// one zone. Its guard, the zone check, runs on each of them after the route's inputs.
web::Router zone_routes() {
  web::Router zone;
  zone.guard(zone::http::zone_check);
  zone.post("/dir/create", web::handler(&dir::http::create_dir))
      .post("/dir/rename", web::handler(&dir::http::rename))
      .post("/dir/move", web::handler(&dir::http::move_dir))
      .get("/dir/list", web::handler(&dir::http::list_dir))
      .get("/dir/info", web::handler(&dir::http::path_info))
      .get("/tag/list", web::handler(&note_tag::http::tags))
      .post("/tag/add", web::handler(&note_tag::http::add_tag))
      .post("/tag/remove", web::handler(&note_tag::http::remove_tag))
      .post("/note/block/post", web::handler(&note::http::block_post))
      .post("/note/block/fetch", web::handler(&note::http::block_fetch))
      .post("/note/post", web::handler(&note::http::doc_post))
      .get("/note/get", web::handler(&note::http::doc_detail))
      .get("/note/list", web::handler(&note::http::doc_list));
  zone.post("/file/upload/token", web::handler(&file_storage::http::upload_token))
      .get("/file/get", web::handler(&file_storage::http::file_get))
      .post("/storage/local/upload", web::handler(&file_storage::local_store::http::upload_file))
      .get("/storage/local/file/*file", web::handler(&file_storage::local_store::http::file_get));
  zone.post("/publish/add", web::handler(&publish::http::publish_post))
      .post("/publish/update", web::handler(&publish::http::publish_update))
      .get("/publish/get", web::handler(&publish::http::publish_get))
      .get("/publish/list", web::handler(&publish::http::publish_list))
      .get("/publish/state/get", web::handler(&publish::http::state_get))
      .post("/publish/export", web::handler(&publish::http::publish_export))
      .post("/publish/export/stuff/upload", web::handler(&publish::http::stuff_image_upload));
  return zone;
}

// The API router, nested at "/api": the user routes, the zone list, the zone router, the
// anonymous client and the publication template routes.
base::Result<web::Router> api_routes() {
  web::Router api;
  api.post("/user/login", web::handler(&user::http::login))
      .get("/user/session", web::handler(&user::http::session))
      .get("/user/status", web::handler(&user::http::status))
      .get("/zone/list", web::handler(&zone::http::user_zones));
  KIV_TRY(api.nest("/:zone_id", zone_routes()));
  api.post("/user/client/anonymous", web::handler(&client::http::client_anonymous));
  // Signed-in callers only: the export writes a template folder on the server.
  api.post("/:zone_id/publish/templates/export_kivora",
           web::handler(&publish::http::export_kivora_templates))
      .post("/:zone_id/publish/templates/options",
            web::handler(&publish::http::publish_template_options));
  return api;
}

// The root router, nested at the base URL: the static files, the API, the state routes
// and the public book view.
base::Result<web::Router> root_routes() {
  web::Router root;
  root.get("/static/be/*file", web::handler(&serve::tpl_assets))
      .get("/static/assets/*file", web::handler(&serve::fe_assets));
  KIV_TRY(root.nest("/api", KIV_TRY(api_routes())));
  root.get("/state/ping", web::handler(&serve::state_ping))
      .get("/state/reload/tpl", web::handler(&serve::reload_tpls));
  root.get("/view/:book_id/:section_id", web::handler(&publish::http::publish_view))
      .get("/view/:book_id/", web::handler(&publish::http::publish_view));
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

base::Result<std::vector<web::Router::RouteEntry>> route_table() {
  return KIV_TRY(root_routes()).routes();
}

}  // namespace roro_vor::httpd
