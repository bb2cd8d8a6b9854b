/*
 * Grows a tree with one node per path segment while routes are registered, then serves requests by
 * walking it. Registration mistakes are stored in the tree and come out when the router is nested
 * or turned into a service, which freezes the tree behind a shared pointer to const. A request is
 * walked through one router at a time: a nested router found on the way gets the remaining path,
 * until an endpoint is reached or a router gives up. Only then are guards handed over and the
 * method looked up.
 */
#include "web/router.hpp"

#include <map>

namespace web {

namespace {

constexpr size_t npos = std::string_view::npos;

// The handlers of one path, kept in order of registration; both the "Allow" text and the route
// listing follow that order.
struct Endpoint {
  std::vector<std::pair<std::string, Handler>> methods;
  std::string allow;  // the "Allow" header of a 405

  const Handler* find(std::string_view method) const {
    for (const auto& [m, h] : methods) {
      if (m == method) return &h;
    }
    // Reached only when no HEAD handler was registered, so an explicit one wins over the GET
    // handler.
    if (method == "HEAD") return find("GET");
    return nullptr;
  }

  // Exact, unlike `find`: a GET handler does not count as HEAD here, so registering HEAD after GET
  // is no duplicate.
  bool has(std::string_view method) const {
    for (const auto& [m, h] : methods) {
      if (m == method) return true;
    }
    return false;
  }

  void add_allow(std::string_view method) {
    if (!allow.empty()) allow += ',';
    allow += method;
  }
};

// Splits a pattern without its leading "/" into segments ("" gives one empty segment).
std::vector<std::string_view> split_segments(std::string_view pattern) {
  // The segments are views into `pattern`. A trailing "/" yields a last empty segment: "view/:id/"
  // gives "view", ":id" and "", which is what keeps "/view/:id/" apart from "/view/:id".
  std::vector<std::string_view> out;
  size_t pos = 0;
  for (;;) {
    size_t slash = pattern.find('/', pos);
    out.push_back(pattern.substr(pos, slash == npos ? npos : slash - pos));
    if (slash == npos) break;
    pos = slash + 1;
  }
  return out;
}

}  // namespace

struct Router::Impl {
  struct Node {
    // `std::less<>` lets the walk look up a piece of the path without building a string, and the
    // map's order is the order of the route listing.
    std::map<std::string, std::unique_ptr<Node>, std::less<>> fixed;
    // A node has a single capture child, so all routes through this position must use the same
    // capture name.
    std::unique_ptr<Node> capture;
    std::string capture_name;
    std::unique_ptr<Endpoint> wildcard;
    std::string wildcard_name;
    std::unique_ptr<Endpoint> endpoint;
    std::unique_ptr<Impl> nested;
  };

  Node root;
  std::vector<Guard> guards;
  Handler fallback;
  std::shared_ptr<const State> state;
  std::string error;  // the first registration error

  void fail(std::string message) {
    // Later errors are dropped, so the one reported is the earliest mistake.
    if (error.empty()) error = std::move(message);
  }

  // The node reached by the first `count` segments of `pattern`, made as needed. Null
  // (with the error recorded) when a segment is malformed.
  Node* descend(std::string_view pattern, const std::vector<std::string_view>& segments,
                size_t count) {
    // Nodes made before a bad segment is met stay in the tree; that does no harm since the
    // recorded error stops `into_service`.
    Node* node = &root;
    for (size_t i = 0; i < count; ++i) {
      std::string_view seg = segments[i];
      if (!seg.empty() && seg.front() == ':') {
        std::string_view name = seg.substr(1);
        if (name.empty()) {
          fail("Invalid route \"" + std::string(pattern) + "\": empty capture name");
          return nullptr;
        }
        if (!node->capture) {
          node->capture = std::make_unique<Node>();
          node->capture_name = std::string(name);
        } else if (node->capture_name != name) {
          fail("Invalid route \"" + std::string(pattern) + "\": capture \":" + std::string(name) +
               "\" conflicts with \":" + node->capture_name + "\"");
          return nullptr;
        }
        node = node->capture.get();
      } else if (!seg.empty() && seg.front() == '*') {
        // `add_route` leaves a final "*name" out of `count` and `nest` refuses any "*" beforehand,
        // so one seen here has segments after it.
        fail("Invalid route \"" + std::string(pattern) + "\": \"*\" must be the last segment");
        return nullptr;
      } else {
        auto& child = node->fixed[std::string(seg)];
        if (!child) child = std::make_unique<Node>();
        node = child.get();
      }
    }
    return node;
  }

  void add_route(std::string_view method, std::string_view pattern, Handler handler) {
    if (pattern.empty() || pattern.front() != '/') {
      fail("Invalid route \"" + std::string(pattern) + "\": Paths must start with a `/`");
      return;
    }
    auto segments = split_segments(pattern.substr(1));
    std::string_view last = segments.back();
    bool rest = !last.empty() && last.front() == '*';
    Node* node = descend(pattern, segments, rest ? segments.size() - 1 : segments.size());
    if (!node) return;
    std::unique_ptr<Endpoint>* slot = &node->endpoint;
    if (rest) {
      std::string_view name = last.substr(1);
      if (name.empty()) {
        fail("Invalid route \"" + std::string(pattern) + "\": empty capture name");
        return;
      }
      if (node->wildcard && node->wildcard_name != name) {
        fail("Invalid route \"" + std::string(pattern) + "\": conflicting rest capture");
        return;
      }
      node->wildcard_name = std::string(name);
      slot = &node->wildcard;
    }
    // The first method of a path makes the endpoint; later methods of the same path join it.
    if (!*slot) *slot = std::make_unique<Endpoint>();
    Endpoint& e = **slot;
    if (e.has(method)) {
      fail("Invalid route \"" + std::string(pattern) + "\": " + std::string(method) +
           " registered twice");
      return;
    }
    e.methods.emplace_back(std::string(method), std::move(handler));
    e.add_allow(method);
    if (method == "GET" && !e.has("HEAD")) e.add_allow("HEAD");
  }
};

// Construction, destruction and moves are defined here because `Impl` is complete only in this
// place, and `unique_ptr` needs the complete type to delete it.
Router::Router() : impl_(std::make_unique<Impl>()) {}
Router::~Router() = default;
Router::Router(Router&&) noexcept = default;
Router& Router::operator=(Router&&) noexcept = default;

Router& Router::route(std::string_view method, std::string_view path, Handler handler) {
  impl_->add_route(method, path, std::move(handler));
  return *this;
}

base::Status Router::nest(std::string_view prefix, Router child) {
  if (prefix.find('*') != std::string_view::npos) {
    return base::Error("Invalid route: nested routes cannot contain wildcards (*)");
  }
  if (!prefix.empty() && prefix.front() != '/') {
    return base::Error("Paths must start with a `/`");
  }
  // A child with a mistake is refused at once, since after nesting only the outermost router's
  // error would be looked at.
  if (!child.impl_->error.empty()) return base::Error(child.impl_->error);
  Impl::Node* node = &impl_->root;
  // "" and "/" keep the root node, so the child sees the path unchanged.
  if (prefix.size() > 1) {
    auto segments = split_segments(prefix.substr(1));
    node = impl_->descend(prefix, segments, segments.size());
    if (!node) return base::Error(impl_->error);
  }
  if (node->nested) {
    return base::Error("Invalid route: a router is already nested at \"" + std::string(prefix) +
                       "\"");
  }
  // The child's whole tree moves in with its guards. Its fallback and state come along too, but
  // `dispatch` reads those from the outermost router only.
  node->nested = std::move(child.impl_);
  return {};
}

namespace {

using RouteNode = decltype(Router::Impl::root);

void add_endpoint(const Endpoint* e, const std::string& path,
                  std::vector<Router::RouteEntry>& out) {
  if (!e) return;
  for (const auto& [method, handler] : e->methods) out.push_back({method, path});
}

// The routes at and below `node`, whose path so far is `path` ("" at a router's root).
void collect(const RouteNode& node, const std::string& path,
             std::vector<Router::RouteEntry>& out) {
  add_endpoint(node.endpoint.get(), path.empty() ? "/" : path, out);
  // The prefix is already in `path`, so the child's root continues with it unchanged. Its routes
  // come before this node's own deeper ones.
  if (node.nested) {
    const auto& child = node.nested->root;
    collect(child, path, out);
  }
  // An empty segment adds just the "/", which gives "/" for the root route and the trailing slash
  // of "/view/:book_id/".
  for (const auto& [seg, child] : node.fixed) collect(*child, path + "/" + seg, out);
  if (node.capture) collect(*node.capture, path + "/:" + node.capture_name, out);
  add_endpoint(node.wildcard.get(), path + "/*" + node.wildcard_name, out);
}

}  // namespace

std::vector<Router::RouteEntry> Router::routes() const {
  std::vector<RouteEntry> out;
  collect(impl_->root, "", out);
  return out;
}

Router& Router::guard(Guard guard) {
  impl_->guards.push_back(std::move(guard));
  return *this;
}

Router& Router::fallback(Handler handler) {
  impl_->fallback = std::move(handler);
  return *this;
}

Router& Router::with_state(std::shared_ptr<const State> state) {
  impl_->state = std::move(state);
  return *this;
}

namespace {

using Node = decltype(Router::Impl::root);

enum class Found { None, Endpoint, Rest, Nested };

struct Walk {
  Found found = Found::None;
  const Node* node = nullptr;
  size_t pos = npos;  // where the rest starts (just after its "/"), npos at the end
  // How many captures were held at this point, so that those made further down can be dropped.
  size_t captures = 0;
};

// Walks `root` down the segments of `path` (which starts with "/"), capturing into
// `caps`. Fixed segments first, then the capture; when the walk fails, the deepest rest
// on the way.
Walk walk(const Node& root, std::string_view path, std::vector<Capture>& caps) {
  Walk rest;
  const Node* node = &root;
  size_t pos = 1;
  for (;;) {
    // Overwritten at each deeper candidate, so the deepest wins. On one node the wildcard replaces
    // the nested router, but only when some path is left: "/static/assets/" has none after its
    // last "/".
    if (node->nested) rest = Walk{Found::Nested, node, pos, caps.size()};
    if (node->wildcard && pos != npos && pos < path.size()) {
      rest = Walk{Found::Rest, node, pos, caps.size()};
    }
    if (pos == npos) {
      if (node->endpoint) return Walk{Found::Endpoint, node, npos, caps.size()};
      break;
    }
    size_t slash = path.find('/', pos);
    std::string_view seg = path.substr(pos, slash == npos ? npos : slash - pos);
    size_t next = slash == npos ? npos : slash + 1;
    // There is no way back from this choice: once a fixed child is entered, the capture beside it
    // is not tried, even if the walk fails below.
    if (auto it = node->fixed.find(seg); it != node->fixed.end()) {
      node = it->second.get();
    } else if (node->capture && !seg.empty()) {
      caps.push_back(Capture{node->capture_name, seg});
      node = node->capture.get();
    } else {
      break;
    }
    pos = next;
  }
  // For "/Z1/publish/add" the zone router was noted with one capture before "publish" led nowhere,
  // so one is kept. With no rest found the captures stay, and `dispatch` clears them.
  caps.resize(rest.found == Found::None ? caps.size() : rest.captures);
  return rest;
}

asio::awaitable<Response> call(const Endpoint& e, RequestContext& ctx) {
  if (const Handler* h = e.find(ctx.request().method)) co_return co_await (*h)(ctx);
  Response r(405);
  r.headers().add("Allow", e.allow);
  co_return r;
}

// `top` is taken by value so that the coroutine frame keeps the tree alive while a handler is
// suspended; `ctx` is a reference and must outlive the call.
asio::awaitable<Response> dispatch(std::shared_ptr<const Router::Impl> top, RequestContext& ctx) {
  ctx.set_state(top->state.get());
  std::vector<const Router::Impl*> passed;
  const Router::Impl* router = top.get();
  std::string_view path = ctx.path();
  for (;;) {
    passed.push_back(router);
    Walk w = walk(router->root, path, ctx.mutable_captures());
    if (w.found == Found::Nested) {
      // Steps back onto the "/" before the rest: in "/api/zone/list" the rest starts at 5, so the
      // child gets "/zone/list".
      path = w.pos == npos ? std::string_view("/") : path.substr(w.pos - 1);
      router = w.node->nested.get();
      continue;
    }
    // Set before the check for no match, so the fallback sees the path as the innermost router
    // did.
    ctx.set_path(path);
    if (w.found == Found::None) break;
    // Outermost router first. This comes after the match, so a request that ends at the fallback
    // gets no guards.
    for (const auto* r : passed) ctx.add_guards(r->guards);
    if (w.found == Found::Endpoint) co_return co_await call(*w.node->endpoint, ctx);
    ctx.mutable_captures().push_back(Capture{w.node->wildcard_name, path.substr(w.pos)});
    co_return co_await call(*w.node->wildcard, ctx);
  }
  // The fallback serves no route: it gets no captures.
  ctx.mutable_captures().clear();
  if (top->fallback) co_return co_await top->fallback(ctx);
  co_return Response(404);
}

}  // namespace

base::Result<Service> Router::into_service() && {
  if (!impl_->error.empty()) return base::Error(impl_->error);
  std::shared_ptr<const Impl> top = std::move(impl_);
  // The old tree now belongs to the service; an empty one takes its place so that later calls on
  // this router do not meet a null pointer.
  impl_ = std::make_unique<Impl>();
  return Service([top](RequestContext& ctx) { return dispatch(top, ctx); });
}

}  // namespace web
