#pragma once
// The handlers that answer outside the JSON envelope and take no passport: the
// front-end fallback, the two static routes and the liveness route.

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

}  // namespace roro_vor::httpd::serve
