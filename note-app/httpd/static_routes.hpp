#pragma once
// The handlers that answer outside the JSON envelope and take no passport: the
// front-end fallback, the two static routes, the liveness route and the template reload.

#include "kit/response.hpp"
#include "note-app/httpd/site_templates.hpp"
#include "web/handler.hpp"

namespace roro_vor::httpd::serve {

// Every request that no route takes: the front-end file named by the path as the
// router handed it over (percent-escapes kept, query left out), else the front-end
// "index.html". Method, headers and body do not matter.
web::asio::awaitable<web::Response> handler_with_fallback(web::RoutedUri uri);

// GET "/static/assets/*file": the front-end file "assets/" + file, 404 on a miss.
web::asio::awaitable<web::Response> fe_assets(web::Captured<"file"> file);

// GET "/static/be/*file": the published-page asset `file`, 404 on a miss.
web::asio::awaitable<web::Response> tpl_assets(web::Captured<"file"> file);

// GET "/state/ping": "PONG" as plain text.
web::asio::awaitable<web::Response> state_ping();

// GET "/state/reload/tpl": loads the page templates anew and puts them into the shared
// site template set; "reload done" as HTML. A load that fails leaves the old set in use
// and answers with the HTML error reply.
web::asio::awaitable<tpls::response::PageReply<>> reload_tpls(tpls::vellet::SharedVellet templates);

}  // namespace roro_vor::httpd::serve
