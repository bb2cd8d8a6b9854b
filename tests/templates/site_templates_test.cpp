// The compiled-in book templates rendered with the compiled-in assets: a note page, its
// Markdown form, the publication list and the 404 page of the HTML error reply.
#include "note-app/httpd/site_templates.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "i18n/setup.hpp"
#include "note-app/i18n.hpp"
#include "tpls/response.hpp"
#include "tpls/setup.hpp"
#include "tpls/vellet/engine_error.hpp"

namespace {

nlohmann::json sample_book() {
  std::ifstream in(KIV_SAMPLE_BOOK);
  return nlohmann::json::parse(in);
}

class SiteTemplatesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(roro_vor::I18N_BUNDLE().ok());
    auto loaded = roro_vor::httpd::serve::load_site_templates();
    ASSERT_TRUE(loaded.ok()) << loaded.error().one_line();
    shared_ = std::make_shared<tpls::vellet::SharedVellet>();
    shared_->init(std::move(loaded).value());
    vellet::context::Context base;
    base.insert("app", sample_book()["app"]);
    tpls::setup::SetupConf::register_conf({std::move(base), "/static/be/", shared_});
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
          "prism-autoloader.min.js",
      });
  // Text from the book is escaped where it is not the note's own HTML.
  nlohmann::json book = sample_book();
  book["publish"]["title"] = "<b>x</b>";
  book["prev_nav"] = nullptr;
  std::string escaped = render("index.html", book);
  expect_has(escaped, {"&lt;b&gt;x&lt;&#x2F;b&gt;"});
  EXPECT_EQ(escaped.find("kv-pager-prev"), std::string::npos);
  EXPECT_EQ(escaped.find("<b>x</b>"), std::string::npos);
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
  // The bundle is what templates translate with.
  ASSERT_NE(i18n::setup::SetupConf::shared(), nullptr);
  EXPECT_EQ(i18n::setup::SetupConf::shared()->bundle, *bundle);
}

}  // namespace
