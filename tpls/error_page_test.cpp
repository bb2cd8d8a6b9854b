// The 404 page of page and file handlers, rendered from the shared site template set.
#include "tpls/error_page.hpp"

#include <gtest/gtest.h>

#include "kit/response.hpp"
#include "tpls/setup.hpp"
#include "tpls/testing/memory_embed.hpp"
#include "tpls/text/load.hpp"

namespace {

using tpls::response::HtmlError;
using tpls::response::PageError;
using tpls::testing::MemoryEmbed;

// Publishes settings whose site set holds `files` and whose base context holds "app", and
// hands the kit the 404 page rendered from them, as start-up does.
void publish_site(std::vector<std::pair<std::string, std::string>> files) {
  MemoryEmbed set = MemoryEmbed::of(std::move(files));
  auto loaded = tpls::text::load_embed(set, nullptr, "tpls::error_page_test");
  // A failed ASSERT in a helper returns from the helper only, so the calling test would go on with
  // the page installed before it.
  ASSERT_TRUE(loaded.ok()) << loaded.error().one_line();
  auto shared = std::make_shared<tpls::vellet::SharedVellet>();
  shared->init(std::move(loaded).value());
  vellet::context::Context base;
  base.insert("app", nlohmann::json{{"product_name", "Kivora"}});
  // The settings are registered first and the renderer is built from what register_conf returns,
  // so the page reads the same settings that were published.
  tpls::response::set_not_found_page(tpls::error_page::renderer(
      tpls::setup::SetupConf::register_conf({std::move(base), "", shared})));
}

TEST(ErrorPageTest, RendersThe404PageWithTheBaseContextAndMsg) {
  publish_site({{"error/404.html", "<h1>{{ app.product_name }}</h1>{{ msg }}"}});
  web::Response r = into_response(HtmlError(PageError::NotFound("book <b>")));
  EXPECT_EQ(r.status(), 404u);
  EXPECT_EQ(r.headers().get("Content-Type"), "text/html; charset=utf-8");
  // The message is escaped on output: "book <b>" reaches the page as "book &lt;b&gt;", while the
  // markup of the template itself stays as written.
  EXPECT_EQ(r.body(), "<h1>Kivora</h1>not found book &lt;b&gt;");
}

TEST(ErrorPageTest, ContextAddedOnTopOfThePageErrorDoesNotHideIt) {
  publish_site({{"error/404.html", "{{ msg }}"}});
  // The page error sits inside a general error with "outer" added; the reply must still be its
  // 404, with "outer" left out of the message.
  web::Response r =
      into_response(HtmlError(base::Error(PageError::NotFound("x")).context("outer")));
  EXPECT_EQ(r.status(), 404u);
  EXPECT_EQ(r.body(), "not found x");
}

TEST(ErrorPageTest, AMissingPageIsPlainTextNamingBothProblems) {
  // The set loads without the 404 page, so the failure comes from rendering and not from fetching
  // the set.
  publish_site({{"other.html", "x"}});
  web::Response r = into_response(HtmlError(PageError::NotFound("k")));
  EXPECT_EQ(r.status(), 404u);
  EXPECT_EQ(r.headers().get("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(r.body(), "render template error: not found k: Template 'error/404.html' not found");
}

TEST(ErrorPageTest, AFailingPageNamesTheRenderError) {
  // The template loads, but `nope` is in no context, so it fails only when rendered.
  publish_site({{"error/404.html", "{{ nope.x }}"}});
  web::Response r = into_response(HtmlError(PageError::NotFound("k")));
  EXPECT_EQ(r.status(), 404u);
  // Only the beginning is compared, which leaves the engine free to word the detail after the
  // template name.
  EXPECT_TRUE(
      r.body().starts_with("render template error: not found k: Failed to render "
                           "'error/404.html'"))
      << r.body();
}

TEST(ErrorPageTest, WithoutLoadedTemplatesThePlain404NamesBothProblems) {
  tpls::response::set_not_found_page(
      tpls::error_page::renderer(tpls::setup::SetupConf::register_conf(
          {std::nullopt, "", std::make_shared<tpls::vellet::SharedVellet>()})));
  web::Response r = into_response(HtmlError(PageError::NotFound("file k1")));
  EXPECT_EQ(r.status(), 404u);
  EXPECT_EQ(r.headers().get("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(r.body(), "load templates failed: not found file k1: templates not initialize");
}

TEST(ErrorPageTest, SettingsWithoutASiteSetGiveNoRendererAndTheKitsPlain404) {
  // Null settings and settings with a null set handle are the two separate ways to get an empty
  // function.
  EXPECT_FALSE(tpls::error_page::renderer(nullptr));
  auto published = tpls::setup::SetupConf::register_conf({std::nullopt, "", nullptr});
  tpls::response::set_not_found_page(tpls::error_page::renderer(published));
  EXPECT_EQ(into_response(HtmlError(PageError::NotFound("k"))).body(), "not setup tpls module");
}

}  // namespace
