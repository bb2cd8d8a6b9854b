/*
 * Builds small router trees, sends requests through the resulting service and compares the
 * replies. The handlers echo their own name, the path they were given and their captures, so a
 * single body shows which route was chosen, how much prefix was removed and what was captured.
 * Other tests read the refusal messages and the route listing, which need no request.
 */
#include "web/router.hpp"

#include <gtest/gtest.h>

#include "web/testing.hpp"

namespace web {
namespace {

// A handler that answers its name, the path it was given and the captures.
Handler tag(std::string name) {
  // The coroutine reads `name` through this closure, so the handler must live until the reply is
  // done; the tree held by the service sees to that.
  return [name](RequestContext& ctx) -> asio::awaitable<Response> {
    std::string out = name + " " + std::string(ctx.path());
    // Captures come in path order, those of outer routers first, as in "zone_id=Z1
    // file=a/b%20c.png".
    for (const auto& c : ctx.captures()) {
      out += " " + std::string(c.name) + "=" + std::string(c.raw);
    }
    co_return make_reply(200, kTextPlainUtf8, out);
  };
}

// The shape of the server's tree: zone router in the API router in the root router,
// nested at the base URL of an outer router with the fallback.
Router tree_router(std::string_view base_url) {
  Router zone;
  zone.post("/dir/create", tag("create"))
      .get("/dir/list", tag("list"))
      .post("/publish/add", tag("publish-add"))
      .get("/storage/local/file/*file", tag("file"));
  Router api;
  api.post("/user/login", tag("login"))
      .get("/user/session", tag("session"))
      .get("/zone/list", tag("zones"));
  // The zone router is moved away here, so its routes must be registered before this line.
  EXPECT_TRUE(api.nest("/:zone_id", std::move(zone)).ok());
  // The second of these routes runs through the node where the zone router was just nested. Its
  // capture must again be named "zone_id", or the registration would fail.
  api.post("/user/client/anonymous", tag("anonymous"))
      .post("/:zone_id/publish/templates/options", tag("options"));
  Router root;
  root.get("/static/be/*file", tag("be")).get("/static/assets/*file", tag("assets"));
  EXPECT_TRUE(root.nest("/api", std::move(api)).ok());
  root.get("/state/ping", tag("ping"))
      .get("/view/:book_id/:section_id", tag("view"))
      .get("/view/:book_id/", tag("view-index"));
  Router outer;
  EXPECT_TRUE(outer.nest(base_url, std::move(root)).ok());
  // Set on the outermost router because a fallback on any of the nested ones would be ignored.
  outer.fallback(tag("fallback"));
  return outer;
}

// Builds the tree and freezes it; the router is a temporary, which suits `into_service` since it
// can only be called on an rvalue.
Service tree(std::string_view base_url) {
  auto service = tree_router(base_url).into_service();
  EXPECT_TRUE(service.ok());
  return std::move(service).value();
}

struct Case {
  std::string method;
  std::string target;
  unsigned status;
  std::string body;  // the tag, the path it saw and the captures
};

// The fallback also answers 200 here, so the body and not the status tells a matched route from a
// miss.
void check(const Service& service, const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    Response r = testing::serve(service, testing::make_request(c.method, c.target));
    EXPECT_EQ(r.status(), c.status) << c.method << " " << c.target;
    EXPECT_EQ(r.body(), c.body) << c.method << " " << c.target;
  }
}

// Misses are as telling as matches. "/view/b1" stops at a node with no endpoint, while "/view/b1/"
// goes one empty segment further and finds one. "/view//" fails because a capture needs a
// non-empty segment, and "/static/assets/" because a rest must not be empty.
TEST(Router, MatchesTheRouteTableAtTheRoot) {
  // In a fallback row the echoed path names the router that gave up: "/api/Z1/publish/nothing"
  // leaves the API router at "publish", enters the zone router and fails there, so
  // "/publish/nothing" remains. HEAD shows the GET handler's full body, as routing does not strip
  // it.
  check(tree(""),
        {
            {"GET", "/state/ping", 200, "ping /state/ping"},
            {"GET", "/state/ping?x=1&y", 200, "ping /state/ping"},
            {"HEAD", "/state/ping", 200, "ping /state/ping"},
            {"GET", "/State/ping", 200, "fallback /State/ping"},
            {"GET", "/state/ping/", 200, "fallback /state/ping/"},
            {"GET", "//state/ping", 200, "fallback //state/ping"},
            {"GET", "/", 200, "fallback /"},
            {"POST", "/api/user/login", 200, "login /user/login"},
            {"POST", "/api/user/client/anonymous", 200, "anonymous /user/client/anonymous"},
            {"GET", "/api/zone/list", 200, "zones /zone/list"},
            {"POST", "/api/Z1/dir/create", 200, "create /dir/create zone_id=Z1"},
            {"GET", "/api/Z1/dir/list?dir=1", 200, "list /dir/list zone_id=Z1"},
            // A fixed segment of the API router beats the zone capture, and an
            // unknown path below it is the API router's to give up on.
            {"GET", "/api/user/logout", 200, "fallback /user/logout"},
            {"GET", "/api/user", 200, "fallback /user"},
            {"GET", "/api", 200, "fallback /"},
            {"GET", "/api/", 200, "fallback /"},
            {"GET", "/api/Z1", 200, "fallback /"},
            {"GET", "/api/Z1/", 200, "fallback /"},
            {"GET", "/api/Z1/dir/unknown", 200, "fallback /dir/unknown"},
            {"POST", "/api/Z1/publish/templates/options", 200,
             "options /Z1/publish/templates/options zone_id=Z1"},
            // "publish" is a fixed segment under the capture in the API router;
            // when it leads nowhere the zone router still gets the request.
            {"POST", "/api/Z1/publish/add", 200, "publish-add /publish/add zone_id=Z1"},
            {"GET", "/api/Z1/publish/nothing", 200, "fallback /publish/nothing"},
            {"GET", "/api/Z1/storage/local/file/a/b%20c.png", 200,
             "file /storage/local/file/a/b%20c.png zone_id=Z1 file=a/b%20c.png"},
            {"POST", "/api/user/login/", 200, "fallback /user/login/"},
            {"GET", "/view/b1", 200, "fallback /view/b1"},
            {"GET", "/view/b1/", 200, "view-index /view/b1/ book_id=b1"},
            {"GET", "/view/b1/intro.html", 200,
             "view /view/b1/intro.html book_id=b1 section_id=intro.html"},
            {"GET", "/view//", 200, "fallback /view//"},
            {"GET", "/static/assets/css/", 200, "assets /static/assets/css/ file=css/"},
            {"GET", "/static/assets/", 200, "fallback /static/assets/"},
            {"GET", "/static/assets", 200, "fallback /static/assets"},
            {"GET", "/static/be/assets-manifest%2Ejson", 200,
             "be /static/be/assets-manifest%2Ejson file=assets-manifest%2Ejson"},
            {"DELETE", "/nowhere", 200, "fallback /nowhere"},
        });
}

// The prefix is matched by whole segments, so "/notesX" is not below "/notes" and keeps its full
// path. "/notes", "/notes/" and "/notes?x=1" all reach the inner router as "/", which has no route
// for it.
TEST(Router, MovesEverythingBelowTheBaseUrl) {
  check(tree("/notes"), {
                            {"GET", "/notes/api/zone/list", 200, "zones /zone/list"},
                            {"GET", "/notes/state/ping", 200, "ping /state/ping"},
                            {"GET", "/api/zone/list", 200, "fallback /api/zone/list"},
                            {"GET", "/state/ping", 200, "fallback /state/ping"},
                            {"GET", "/notes/assets/app.js", 200, "fallback /assets/app.js"},
                            {"GET", "/notes/api/user/logout", 200, "fallback /user/logout"},
                            {"GET", "/notes", 200, "fallback /"},
                            {"GET", "/notes/", 200, "fallback /"},
                            {"GET", "/notes?x=1", 200, "fallback /"},
                            {"GET", "/notesX", 200, "fallback /notesX"},
                            {"GET", "/other", 200, "fallback /other"},
                        });
}

// A prefix of one character adds no node, so "/" must act like the empty base URL and leave the
// paths whole.
TEST(Router, BaseUrlOfSlashNestsAtTheRoot) {
  check(tree("/"),
        {{"GET", "/state/ping", 200, "ping /state/ping"}, {"GET", "/x", 200, "fallback /x"}});
}

// The tree has a fallback, yet a known path with a wrong method must not reach it. The rows cover
// a fixed path, a rest and a route in the zone router.
TEST(Router, OtherMethodsOfARoutedPathAre405WithAllow) {
  Service s = tree("");
  struct {
    std::string method, target, allow;
  } cases[] = {
      {"PUT", "/api/user/login", "POST"},
      {"GET", "/api/user/login", "POST"},
      {"POST", "/state/ping", "GET,HEAD"},
      {"get", "/state/ping", "GET,HEAD"},  // methods are case-sensitive
      {"PUT", "/static/assets/x.js", "GET,HEAD"},
      {"PUT", "/api/Z1/dir/create", "POST"},
  };
  for (const auto& c : cases) {
    Response r = testing::serve(s, testing::make_request(c.method, c.target));
    EXPECT_EQ(r.status(), 405u) << c.method << " " << c.target;
    // HEAD follows GET in the header though it was never registered, because adding a GET route
    // lists both.
    EXPECT_EQ(r.headers().get("Allow"), c.allow) << c.method << " " << c.target;
    EXPECT_EQ(r.body(), "");
  }
}

// "*" breaks both rules, having a wildcard and no leading "/"; the wildcard message is expected
// since that check comes first.
TEST(Router, BaseUrlsThatCannotPrefixARouteAreRefused) {
  struct {
    std::string base, message;
  } cases[] = {
      {"/no*tes", "Invalid route: nested routes cannot contain wildcards (*)"},
      {"*", "Invalid route: nested routes cannot contain wildcards (*)"},
      {"notes", "Paths must start with a `/`"},
  };
  for (const auto& c : cases) {
    Router outer;
    auto st = outer.nest(c.base, Router());
    ASSERT_FALSE(st.ok()) << c.base;
    EXPECT_EQ(st.error().one_line(), c.message);
  }
}

// In order: the same method twice on one path, two capture names at one position, a rest that is
// not last, a missing leading "/" and an empty capture name.
TEST(Router, RegistrationMistakesAreReportedWhenTheServiceIsBuilt) {
  std::vector<std::function<void(Router&)>> mistakes = {
      [](Router& r) { r.get("/a", tag("1")).get("/a", tag("2")); },
      [](Router& r) { r.get("/:a/x", tag("1")).get("/:b/y", tag("2")); },
      [](Router& r) { r.get("/*rest/x", tag("1")); },
      [](Router& r) { r.get("no-slash", tag("1")); },
      [](Router& r) { r.get("/:", tag("1")); },
  };
  for (size_t i = 0; i < mistakes.size(); ++i) {
    // A new router for each mistake, because a recorded error stays and would make the following
    // rounds pass for the wrong reason.
    Router r;
    // Returns normally even for a bad route: `route` records the error and hands back the router,
    // so calls can still be chained.
    mistakes[i](r);
    EXPECT_FALSE(std::move(r).into_service().ok()) << i;
  }
}

// The zone router has only "/x", so "/api/forbidden/nothing" enters it and matches no route. The
// guard would answer "denied" for that zone, but the fallback's reply is expected, since guards
// are attached to matched routes only.
TEST(Router, GuardsRunOnTheirRoutersRoutesOnly) {
  Router zone;
  zone.get("/x", tag("x"));
  zone.guard([](RequestContext& ctx) -> asio::awaitable<std::optional<Response>> {
    if (ctx.capture("zone_id") == "forbidden") co_return make_reply(200, kTextPlainUtf8, "denied");
    co_return std::nullopt;
  });
  Router api;
  api.get("/open", tag("open"));
  // The guard was added before this move and travels with the zone router's tree.
  ASSERT_TRUE(api.nest("/:zone_id", std::move(zone)).ok());
  Router outer;
  ASSERT_TRUE(outer.nest("/api", std::move(api)).ok());
  outer.fallback(tag("fallback"));
  Service s = std::move(outer).into_service().value();
  // A guard runs through the route handler (web::handler); a bare handler here shows
  // only that routing hands the guards over, which handler_test covers.
  check(s, {{"GET", "/api/open", 200, "open /open"},
            {"GET", "/api/forbidden/nothing", 200, "fallback /nothing"}});
}

TEST(Router, ListsEveryRouteWithItsFullPath) {
  using E = Router::RouteEntry;
  // Fixed segments come in the order of their names, so "user" and "zone" precede ":zone_id".
  // Below that capture the nested zone router's routes come first, and the API router's own
  // "publish/templates/options" follows them instead of being sorted among them.
  const std::vector<E> at_root = {
      {"POST", "/api/user/client/anonymous"},
      {"POST", "/api/user/login"},
      {"GET", "/api/user/session"},
      {"GET", "/api/zone/list"},
      {"POST", "/api/:zone_id/dir/create"},
      {"GET", "/api/:zone_id/dir/list"},
      {"POST", "/api/:zone_id/publish/add"},
      {"GET", "/api/:zone_id/storage/local/file/*file"},
      {"POST", "/api/:zone_id/publish/templates/options"},
      {"GET", "/state/ping"},
      {"GET", "/static/assets/*file"},
      {"GET", "/static/be/*file"},
      {"GET", "/view/:book_id/"},
      {"GET", "/view/:book_id/:section_id"},
  };
  EXPECT_EQ(tree_router("").routes(), at_root);
  // Nesting at "/" must not put a second slash in front of the paths.
  EXPECT_EQ(tree_router("/").routes(), at_root);
  std::vector<E> below = at_root;
  // The outer router has no routes of its own, so a base URL changes the listing by its prefix
  // alone and the order stays.
  for (E& e : below) e.path = "/notes" + e.path;
  EXPECT_EQ(tree_router("/notes").routes(), below);

  // Methods of one path in their order; a root route "/" and a rest at the root.
  Router r;
  // "/" is stored as an empty fixed segment and sorts before "a", so it is listed first although
  // it is registered last here.
  r.post("/a", tag("p")).get("/a", tag("g")).put("/a", tag("u")).get("/", tag("r"));
  // A rest at the root does not clash with "/": it sits on the root node itself, while "/" has a
  // child node. It is listed last.
  r.get("/*rest", tag("rest"));
  EXPECT_EQ(r.routes(), (std::vector<E>{{"GET", "/"}, {"POST", "/a"}, {"GET", "/a"},
                                        {"PUT", "/a"}, {"GET", "/*rest"}}));
  EXPECT_TRUE(Router().routes().empty());
}

}  // namespace
}  // namespace web
