// The compiled-in book templates rendered with the compiled-in assets: a note page, its
// Markdown form, the publication list and the 404 page of the HTML error reply.
#include "note-app/httpd/site_templates.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>

#include "i18n/setup.hpp"
#include "kit/response.hpp"
#include "note-app/httpd/embeds.hpp"
#include "note-app/i18n.hpp"
#include "tpls/error_page.hpp"
#include "tpls/setup.hpp"
#include "tpls/vellet/engine_error.hpp"

namespace {

nlohmann::json sample_book() {
  std::ifstream in(KIV_SAMPLE_BOOK);
  return nlohmann::json::parse(in);
}

// The manifest of the compiled-in published-page assets.
nlohmann::json asset_manifest() {
  auto file = roro_vor::httpd::serve::TplStaticEmbed().get("assets-manifest.json");
  if (!file) return nullptr;
  return nlohmann::json::parse(file->data);
}

class SiteTemplatesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto& bundle = roro_vor::I18N_BUNDLE();
    ASSERT_TRUE(bundle.ok()) << bundle.error().one_line();
    i18n::setup::SetupConf::register_conf({*bundle});
    auto loaded = roro_vor::httpd::serve::load_site_templates();
    ASSERT_TRUE(loaded.ok()) << loaded.error().one_line();
    shared_ = std::make_shared<tpls::vellet::SharedVellet>();
    shared_->init(std::move(loaded).value());
    configure("/static/be/");
  }

  // Publishes the template settings with `assets_prefix` and hands the kit the 404 page
  // rendered from them, as start-up does.
  void configure(std::string assets_prefix) {
    vellet::context::Context base;
    base.insert("app", sample_book()["app"]);
    tpls::response::set_not_found_page(
        tpls::error_page::renderer(tpls::setup::SetupConf::register_conf(
            {std::move(base), std::move(assets_prefix), shared_})));
  }

  std::string render(std::string_view name, const nlohmann::json& context) {
    auto ctx = vellet::context::Context::from_value(vellet::from_json(context));
    EXPECT_TRUE(ctx.ok());
    auto set = shared_->try_vellet();
    auto out = (*set)->render(name, *ctx);
    if (!out.ok()) return "error: " + tpls::vellet::from_engine_error(out.error()).one_line();
    return *out;
  }

  std::shared_ptr<tpls::vellet::SharedVellet> shared_;
};

void expect_has(std::string_view page, const std::vector<std::string>& parts) {
  for (const auto& part : parts)
    EXPECT_NE(page.find(part), std::string_view::npos) << part << "\n" << page;
}

TEST_F(SiteTemplatesTest, TheSixteenTemplatesAreLoaded) {
  auto set = shared_->try_vellet();
  EXPECT_EQ((*set)->templates.size(), 16u);
}

TEST_F(SiteTemplatesTest, ANotePageHasItsPartsInPlace) {
  std::string page = render("index.html", sample_book());
  ASSERT_FALSE(page.starts_with("error: ")) << page;
  expect_has(
      page,
      {
          "<title>KaTeX 公式 | Kivora</title>",
          R"(<meta http-equiv="Cache-Control" content="no-cache, no-store, must-revalidate">)",
          R"(<meta http-equiv="Pragma" content="no-cache">)",
          R"(<meta http-equiv="Expires" content="0">)",
          R"(<link rel="stylesheet" href="./assets/css/main.)",
          R"(<script async src="./assets/js/main.)",
          R"(id="txtTitleFilter" type="text" maxlength="30" placeholder="按标题过滤")",
          "<div class=\"kv-book-title\">Kivora 使用手册</div>",
          R"(<h1 class="kv-note-title">KaTeX 公式</h1>)",
          "本页目录",
          R"(id="js-toc")",
          // The content goes in unescaped.
          R"(<div id="kivora-content" class="kivora-content"><p>笔记中的公式)",
          R"(<div class="block-formula invisible">\int_)",
          // The active node three levels down, its ancestors' children containers hidden.
          R"(<li class="kv-tree-node active">)",
          R"(<a class="kv-tree-link" href="n221.html" title="KaTeX 公式">KaTeX 公式</a>)",
          R"(style="padding-left: 40px")",
          R"(<div class="kv-tree-children" hidden>)",
          R"(<a class="kv-pager-link kv-pager-prev" href="n22.html">)",
          "上一页",
          "下一页",
          "公式与代码",
          "代码高亮",
          R"(href="mailto:abuse@localhost" target="_blank" rel="noopener">举报</a>)",
          // The book has no product URL: its name is text, not a link to nowhere.
          "<span>Kivora</span>",
          R"(<link rel="stylesheet" href="./assets/css/prism.)",
          R"(<script async src="./assets/js/prism.)",
      });
  EXPECT_EQ(page.find(R"(href="")"), std::string::npos);
  // Text from the book is escaped where it is not the note's own HTML.
  nlohmann::json book = sample_book();
  book["publish"]["title"] = "<b>x</b>";
  book["prev_nav"] = nullptr;
  std::string escaped = render("index.html", book);
  expect_has(escaped, {"&lt;b&gt;x&lt;&#x2F;b&gt;"});
  EXPECT_EQ(escaped.find("kv-pager-prev"), std::string::npos);
  EXPECT_EQ(escaped.find("<b>x</b>"), std::string::npos);
}

// Every style sheet and script a page loads, in page order.
std::vector<std::string> loaded_urls(const std::string& page) {
  static const std::regex tag(R"re(<(?:script[^>]* src|link[^>]* href)="([^"]*)")re");
  std::vector<std::string> urls;
  for (std::sregex_iterator it(page.begin(), page.end(), tag), end; it != end; ++it)
    urls.push_back((*it)[1]);
  return urls;
}

// The code highlighter is one of the page's own assets: its style sheet and script are
// named by the assets manifest and come through the page's asset prefix (the book's
// `cdn`, else the configured `assets_prefix`), so an exported book highlights offline and
// a reader's browser asks no host the deployment did not choose.
TEST_F(SiteTemplatesTest, TheCodeHighlighterComesWithThePageAssets) {
  const nlohmann::json manifest = asset_manifest();
  const nlohmann::json& prism = manifest["entrypoints"]["prism"]["assets"];
  ASSERT_EQ(prism["css"].size(), 1u) << manifest.dump();
  ASSERT_EQ(prism["js"].size(), 1u) << manifest.dump();
  const std::string css = prism["css"][0];
  const std::string js = prism["js"][0];
  EXPECT_TRUE(std::regex_match(css, std::regex("assets/css/prism\\.[0-9a-f]{8}\\.css"))) << css;
  EXPECT_TRUE(std::regex_match(js, std::regex("assets/js/prism\\.[0-9a-f]{8}\\.js"))) << js;
  EXPECT_EQ(manifest["prism.css"], css);
  EXPECT_EQ(manifest["prism.js"], js);
  // The set holds what the manifest names.
  roro_vor::httpd::serve::TplStaticEmbed set;
  EXPECT_TRUE(set.get(css).has_value());
  EXPECT_TRUE(set.get(js).has_value());

  struct Case {
    const char* what;
    std::string assets_prefix;  // the setting
    nlohmann::json cdn;         // the page's own prefix
    std::string prefix;         // what the page's asset URLs begin with
  };
  const Case cases[] = {
      {"an exported book, beside its assets", "/static/be/", "./", "./"},
      {"a page without cdn: the server's own route", "/static/be/", nullptr, "/static/be/"},
      {"an empty cdn counts as none", "/static/be/", "", "/static/be/"},
      {"a deployment that moved its assets", "https://assets.example/be/", "",
       "https://assets.example/be/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    configure(c.assets_prefix);
    nlohmann::json book = sample_book();
    book["cdn"] = c.cdn;
    std::string page = render("index.html", book);
    ASSERT_FALSE(page.starts_with("error: ")) << page;
    expect_has(page, {R"(<link rel="stylesheet" href=")" + c.prefix + css + "\">",
                      R"(<script async src=")" + c.prefix + js + "\"></script>"});
    // Style sheets of the page and of the highlighter, then its scripts: all through the
    // prefix; nothing is left to load languages later.
    std::vector<std::string> urls = loaded_urls(page);
    EXPECT_EQ(urls.size(), 4u) << page;
    for (const std::string& url : urls) EXPECT_TRUE(url.starts_with(c.prefix)) << url;
    EXPECT_EQ(page.find("autoloader"), std::string::npos);
  }
}

// A name without its URL is shown as text; a link is written only with a URL to go to.
TEST_F(SiteTemplatesTest, TheFooterLinksOnlyWhatHasAUrl) {
  struct Case {
    const char* what;
    nlohmann::json app;
    std::string footer;
  };
  const auto app = [](const char* complain_text, const char* complain_url,
                      const char* product_name, const char* product_url) {
    return nlohmann::json{{"base_url", ""},
                          {"complain_text", complain_text},
                          {"complain_url", complain_url},
                          {"product_name", product_name},
                          {"product_url", product_url}};
  };
  const std::string complain_link =
      R"(<a href="mailto:abuse@localhost" target="_blank" rel="noopener">举报</a>)";
  const std::string product_link =
      R"(<a href="https:&#x2F;&#x2F;kivora.example" target="_blank" rel="noopener">Kivora</a>)";
  const Case cases[] = {
      {"both with URLs", app("举报", "mailto:abuse@localhost", "Kivora", "https://kivora.example"),
       complain_link + product_link},
      {"no product URL", app("举报", "mailto:abuse@localhost", "Kivora", ""),
       complain_link + "<span>Kivora</span>"},
      {"no complaint URL", app("举报", "", "Kivora", "https://kivora.example"),
       "<span>举报</span>" + product_link},
      {"no URL at all", app("举报", "", "Kivora", ""), "<span>举报</span><span>Kivora</span>"},
      {"a URL without its text shows nothing",
       app("", "mailto:abuse@localhost", "", "https://kivora.example"), ""},
      {"all empty", app("", "", "", ""), ""},
      {"text is escaped either way", app("<i>", "", "a&b", ""),
       "<span>&lt;i&gt;</span><span>a&amp;b</span>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(render("common/copyright.html", {{"app", c.app}}),
              "<p class=\"kv-copyright\">" + c.footer + "</p>\n");
  }
}

TEST_F(SiteTemplatesTest, TheMarkdownPageIsTheTitleAndTheContent) {
  EXPECT_EQ(render("index.md", {{"note", {{"title", "T"}, {"content", "body *x*"}}}}),
            "# T\n\nbody *x*\n");
}

TEST_F(SiteTemplatesTest, ThePublicationListHasItsItemsAndPager) {
  nlohmann::json ctx = {
      {"app", sample_book()["app"]},
      {"publish_items", {{{"open_url", "/view/a/"}, {"title", "A"}, {"summary", "S"}}}},
      {"next_page", "?p=2"}};
  std::string page = render("explorer/index.html", ctx);
  expect_has(page, {"<title>Kivora精选 | Kivora</title>", R"(href="&#x2F;view&#x2F;a&#x2F;")",
                    ">A</a>", "S</p>", "下一页&rsaquo;", R"(href="/static/be/assets/css/main.)"});
  EXPECT_EQ(page.find("&lsaquo;上一页"), std::string::npos);
}

TEST_F(SiteTemplatesTest, TheErrorReplyRendersThe404Page) {
  web::Response r = into_response(
      tpls::response::HtmlError(tpls::response::PageError::NotFound("book AAAAAAAAAAAAAAAA")));
  EXPECT_EQ(r.status(), 404u);
  EXPECT_EQ(r.headers().get("Content-Type"), "text/html; charset=utf-8");
  expect_has(r.body(),
             {"<title>Kivora</title>", "<h1 class=\"kv-error-code\">404</h1>",
              "未找到请求资源，或已取消分享。", R"(<a class="kv-error-home" href="/">返回主页</a>)",
              R"(<link rel="stylesheet" href="/static/be/assets/css/main.)", "举报"});
  EXPECT_EQ(r.body().find("book AAAA"), std::string_view::npos);
  EXPECT_EQ(r.body().find(R"(href="")"), std::string_view::npos);
}

TEST(BuiltInLanguagePackTest, EntriesOfDefault) {
  const auto& bundle = roro_vor::I18N_BUNDLE();
  ASSERT_TRUE(bundle.ok()) << bundle.error().one_line();
  const i18n::lang::LangBundle& b = **bundle;
  EXPECT_EQ(i18n::lang::lang(b, "brand", ""), "<p>Kivora</p>\n");
  EXPECT_EQ(i18n::lang::lang(b, "title", "default"), "<p>网址收藏</p>\n");
  EXPECT_EQ(i18n::lang::lang(b, "meta keywords", ""), "<p>在线笔记，云笔记，知识管理</p>\n");
  EXPECT_EQ(i18n::lang::lang(b, "meta description", ""),
            "<p>Kivora知识库是一款新的，现代的知识管理工具，产品以满足用户高效的知识管理为目标\n"
            "，提供多种知识组织形式，包含但不限于思维导图，超级表格，画图，书籍发布等。</p>\n"
            "<ul>\n<li>one</li>\n<li>two</li>\n</ul>\n<ol>\n<li>11</li>\n<li>22</li>\n</ol>");
  EXPECT_EQ(i18n::lang::lang(b, "title", "en"), "title");
  EXPECT_EQ(i18n::lang::lang(b, "nope", ""), "nope");
}

// Start-up publishes the bundle; building it publishes nothing. Looked at in a fresh
// process: the other tests of this binary publish it.
TEST(BuiltInLanguagePackDeathTest, BuildingTheBundlePublishesNothing) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        bool built = roro_vor::I18N_BUNDLE().ok();
        std::exit(built && i18n::setup::SetupConf::shared() == nullptr ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
