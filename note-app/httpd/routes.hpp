#pragma once
// The route table: which handler answers which method and path, the fallback, the two
// layers and the application state. Routes are registered in routes.cpp, one line each,
// in the router of their table group.

#include <memory>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "web/context.hpp"
#include "web/router.hpp"

namespace roro_vor::httpd {

// Builds the routers, nests the root router at `base_url` (the configured base URL
// without trailing "/"), adds the front-end fallback, the request-trace layer
// (outermost) and the CORS layer, and attaches `state`. Fails, for a base URL that
// cannot prefix a route, with "Invalid route: nested routes cannot contain wildcards
// (*)" or "Paths must start with a `/`".
base::Result<web::Service> build_service(std::shared_ptr<const web::State> state,
                                         std::string_view base_url);

// The routes `build_service` serves, without the base URL ("/api/:zone_id/dir/list"),
// as the router lists them. For tests that must cover every route.
base::Result<std::vector<web::Router::RouteEntry>> route_table();

}  // namespace roro_vor::httpd
