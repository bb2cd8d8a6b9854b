#pragma once
// The router tree: routes by method and path, routers nested at a prefix, guards that
// run between a handler's inputs and the handler, and one fallback.
//
// Paths are matched segment by segment, percent-escapes kept, the query left out:
// - a fixed segment compares exactly, letter case included, and wins over a capture at
//   the same position;
// - ":name" matches one non-empty segment, "*name" the non-empty rest of the path
//   ("/" included); both are captured under their name;
// - a trailing "/" is significant ("/view/:id/" is not "/view/:id");
// - a router nested at a prefix takes the prefix itself, the prefix followed by "/" and
//   the prefix followed by "/" and more, and sees the path without the prefix (what is
//   left starts with "/"; "/" alone when nothing followed).
// When a walk down fixed segments and captures fails, the deepest rest ("*name" or a
// nested router) passed on the way takes the request; with none, the fallback does,
// with the path as the router that gave up sees it.
// Once the path matches, the method selects the handler; a GET route answers HEAD too;
// another method is answered 405 with "Allow" and no handler runs.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "web/context.hpp"

namespace web {

class Router {
 public:
  Router();
  ~Router();
  Router(Router&&) noexcept;
  Router& operator=(Router&&) noexcept;

  // Registers `handler` for `method` at `path`. A malformed path ("" or no leading "/",
  // a "*" segment that is not the last, an empty capture name, a capture whose name
  // differs from another at the same position) or a path and method registered twice is
  // a programming error: it is kept and reported by `into_service`.
  Router& route(std::string_view method, std::string_view path, Handler handler);
  Router& get(std::string_view path, Handler handler) {
    return route("GET", path, std::move(handler));
  }
  Router& post(std::string_view path, Handler handler) {
    return route("POST", path, std::move(handler));
  }
  Router& put(std::string_view path, Handler handler) {
    return route("PUT", path, std::move(handler));
  }

  // Nests `child` at `prefix`; an empty prefix or "/" nests at the root, removing
  // nothing. Fails with "Invalid route: nested routes cannot contain wildcards (*)" for a
  // prefix that holds "*" and with "Paths must start with a `/`" for a non-empty one
  // without a leading "/".
  base::Status nest(std::string_view prefix, Router child);

  // Runs `guard` for every route of this router and of the routers nested into it, after
  // the route handler's inputs were taken (see web/handler.hpp).
  Router& guard(Guard guard);

  // The handler of every request that no route takes, whatever its method. Only the
  // outermost router's fallback is used.
  Router& fallback(Handler handler);

  // The state that handler inputs read (see web/handler.hpp).
  Router& with_state(std::shared_ptr<const State> state);

  // One registered route: its method and its full path, the prefixes of the routers it
  // is nested in put before it ("/api" + "/:zone_id" + "/dir/list").
  struct RouteEntry {
    std::string method;
    std::string path;
    bool operator==(const RouteEntry&) const = default;
  };
  // Every route of this router and of the routers nested into it, in path order (fixed
  // segments by name, then the capture, then the rest), the methods of one path in
  // their order of registration. HEAD, answered by each GET route, is not listed. A
  // read-only view for tools and tests; the fallback is no route.
  std::vector<RouteEntry> routes() const;

  // The router as a service. Fails on the first registration error.
  base::Result<Service> into_service() &&;

  struct Impl;  // the tree; opaque outside router.cpp

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace web
