/*
 * Answers requests from the compiled-in front-end and published-page files, and replaces the
 * shared template set on demand. The file handlers differ in the embed they read, the path they
 * build and whether a miss has a fallback.
 */
#include "note-app/httpd/static_routes.hpp"

#include "kit/embed.hpp"
#include "note-app/httpd/embeds.hpp"
#include "note-app/httpd/site_templates.hpp"
#include "web/runtime.hpp"

namespace roro_vor::httpd::serve {

web::asio::awaitable<web::Response> handler_with_fallback(web::RoutedUri uri) {
  co_return tpls::embed::embed_contents(FeStaticEmbed(), uri.path, "index.html");
}

web::asio::awaitable<web::Response> fe_assets(web::Captured<"file"> file) {
  // The captured part lacks the folder name: "app.js" is looked up as "assets/app.js".
  co_return tpls::embed::embed_contents(FeStaticEmbed(), "assets/" + file.value);
}

web::asio::awaitable<web::Response> tpl_assets(web::Captured<"file"> file) {
  co_return tpls::embed::embed_contents(TplStaticEmbed(), file.value);
}

web::asio::awaitable<web::Response> state_ping() {
  co_return web::make_reply(200, web::kTextPlainUtf8, "PONG");
}

web::asio::awaitable<tpls::response::PageReply<>> reload_tpls(
    tpls::vellet::SharedVellet templates) {
  // Parsing the set is CPU work of some milliseconds: keep it off the I/O threads.
  auto loaded = co_await web::spawn_blocking([] { return load_site_templates(); });
  // Leaving before init() is what keeps the old set in use.
  if (!loaded.ok()) co_return std::move(loaded).error();
  templates.init(std::move(loaded).value());
  co_return web::make_reply(200, web::kTextHtmlUtf8, "reload done");
}

}  // namespace roro_vor::httpd::serve
