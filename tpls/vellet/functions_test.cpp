/*
 * Checks the template functions mostly through whole renders: load builds a template set with
 * fixed asset manifests, and render returns either the output or the joined error chain, so one
 * string comparison covers success and failure. The prefix and the language bundle live in
 * process-wide slots, so a test that depends on them publishes its own values before rendering.
 * The html and json functions are also called directly with hand-made arguments. The state before
 * any settings are published is checked in a separate process.
 */
#include "tpls/vellet/functions.hpp"

#include <gtest/gtest.h>

#include "i18n/setup.hpp"
#include "tpls/setup.hpp"
#include "tpls/testing/memory_embed.hpp"
#include "tpls/text/load.hpp"

namespace {

using tpls::testing::MemoryEmbed;
using vellet::Value;

// The section only_js has no css list, which lets a test tell an empty result from an unknown
// section.
const char* kManifest = R"({
  "entrypoints": {"main": {"assets": {"css": ["assets/css/main.1.css"], "js": ["assets/js/main.1.js"]}},
                  "only_js": {"assets": {"js": ["x.js"]}}}
})";

// A set loaded with `templates` and an asset set holding the manifest above and an image
// manifest.
vellet::Vellet load(std::vector<std::pair<std::string, std::string>> templates) {
  MemoryEmbed set = MemoryEmbed::of(std::move(templates));
  // One image path starts with a slash and the other does not, so the tests can show that the
  // prefix is joined without touching either.
  MemoryEmbed assets({{"assets-manifest.json", kManifest},
                      {"img-manifest.json", R"({"a.png": "/img/a.1.png", "b.png": "img/b.png"})"}});
  auto loaded = tpls::text::load_embed(set, &assets, "tpls::vellet::functions_test");
  EXPECT_TRUE(loaded.ok()) << loaded.error().one_line();
  return std::move(loaded).value();
}

std::string render(const vellet::Vellet& set, std::string_view name,
                   const nlohmann::json& context = nlohmann::json::object()) {
  auto ctx = vellet::context::Context::from_value(vellet::from_json(context));
  EXPECT_TRUE(ctx.ok());
  auto out = set.render(name, *ctx);
  if (!out.ok()) {
    std::string text = out.error().display();
    // Walks the chain outermost first, giving for example "error: Failed to render 'no_type.html':
    // Function call 'assets' failed: invalid parameter: type".
    for (auto* s = out.error().source(); s != nullptr; s = s->source()) text += ": " + s->display();
    return "error: " + text;
  }
  return *out;
}

// The value stays published after the test that set it, so a test whose expected text contains a
// prefix must call this first.
void publish_prefix(std::string prefix) {
  tpls::setup::SetupConf::register_conf({std::nullopt, std::move(prefix), nullptr});
}

// Returns void because ASSERT_TRUE leaves the function with a plain return. The key brand exists
// only in the default language, which gives the tests a key that "en" lacks.
void publish_language() {
  MemoryEmbed files({{"default.md", "# brand\nKivora\n\n# title\n网址收藏\n"},
                     {"en.md", "# title\nBookmarks\n"}});
  i18n::source::LangSourceEmbed source(std::make_unique<MemoryEmbed>(files));
  auto bundle = i18n::lang::LangBundle::create(source);
  ASSERT_TRUE(bundle.ok());
  i18n::setup::SetupConf::register_conf(
      {std::make_shared<const i18n::lang::LangBundle>(std::move(bundle).value())});
}

TEST(RegisterFnTest, AllEightAreSafeAndReplaceEarlierOnes) {
  vellet::Vellet set = load({{"a.html", "{{ html(\"<b>\") }}"}});
  for (const char* name :
       {"assets", "assets_prefix", "imgsrc", "t", "html", "json", "ds", "script"}) {
    ASSERT_EQ(set.functions.count(name), 1u) << name;
    EXPECT_TRUE(set.functions.at(name)->is_safe()) << name;
  }
  // FuncAssets exposes its context through the override; FuncImgSrc holds one too but does not
  // override the method, so the base class's null is seen.
  EXPECT_NE(set.functions.at("assets")->shared_context(), nullptr);
  EXPECT_EQ(set.functions.at("imgsrc")->shared_context(), nullptr);
  // The angle brackets come out as written, which shows that the safe flag reaches the renderer.
  EXPECT_EQ(render(set, "a.html"), "<b>");
}

TEST(AssetsFunctionTest, TagsAndRefusals) {
  // An empty published prefix leaves the manifest paths bare in the expected tags, whatever an
  // earlier test published.
  publish_prefix("");
  vellet::Vellet set = load({
      {"css.html", R"({{ assets(type="css", section="main") }})"},
      {"js.html", R"({{ assets(type="js", section="main", cdn="https://cdn/") }})"},
      {"number_cdn.html", R"({{ assets(type="js", section="main", cdn=1) }})"},
      {"only_js.html", R"({{ assets(type="css", section="only_js") }})"},
      {"upper.html", R"({{ assets(type="CSS", section="main") }})"},
      {"upper_unknown.html", R"({{ assets(type="CSS", section="x") }})"},
      {"no_type.html", R"({{ assets(section="main") }})"},
      {"no_section.html", R"({{ assets(type="css", section=1) }})"},
  });
  EXPECT_EQ(render(set, "css.html"),
            R"(<link rel="stylesheet" href="assets/css/main.1.css"></link>)");
  EXPECT_EQ(render(set, "js.html"),
            R"(<script async src="https://cdn/assets/js/main.1.js"></script>)");
  // The number 1 is not text, so `cdn` counts as missing and the published empty prefix is used
  // instead of an error.
  EXPECT_EQ(render(set, "number_cdn.html"), R"(<script async src="assets/js/main.1.js"></script>)");
  // The section exists but has no css, so the call succeeds with empty text.
  EXPECT_EQ(render(set, "only_js.html"), "");
  EXPECT_EQ(render(set, "upper.html"),
            "error: Failed to render 'upper.html': Function call 'assets' failed: Matching variant "
            "not found");
  // Both arguments are wrong here; the section is looked up first and so decides the message.
  EXPECT_EQ(render(set, "upper_unknown.html"),
            "error: Failed to render 'upper_unknown.html': Function call 'assets' failed: not "
            "found assets: x");
  EXPECT_EQ(render(set, "no_type.html"),
            "error: Failed to render 'no_type.html': Function call 'assets' failed: invalid "
            "parameter: type");
  // A section given as a number is refused just like one left out.
  EXPECT_EQ(render(set, "no_section.html"),
            "error: Failed to render 'no_section.html': Function call 'assets' failed: invalid "
            "parameter: section");
}

// A null asset set leaves the context without manifests. Both lookups must then refuse with the
// name they were asked for, not fail on the absent manifest.
TEST(AssetsFunctionTest, WithoutAManifestNothingIsFound) {
  MemoryEmbed set({{"a.html", R"({{ assets(type="css", section="main") }})"},
                   {"i.html", R"({{ imgsrc(file="a.png") }})"}});
  auto loaded = tpls::text::load_embed(set, nullptr, "tpls::vellet::functions_test");
  ASSERT_TRUE(loaded.ok());
  EXPECT_EQ(
      render(*loaded, "a.html"),
      "error: Failed to render 'a.html': Function call 'assets' failed: not found assets: main");
  EXPECT_EQ(render(*loaded, "i.html"),
            "error: Failed to render 'i.html': Function call 'imgsrc' failed: not found img asset: "
            "a.png");
}

TEST(ImgSrcAndPrefixTest, PathsAreAlwaysPrefixed) {
  publish_prefix("./");
  vellet::Vellet set = load({
      {"a.html", R"({{ imgsrc(file="a.png") }})"},
      {"b.html", R"({{ imgsrc(file="b.png", cdn="https://c/") }})"},
      {"missing.html", R"({{ imgsrc(file="z.png") }})"},
      {"nofile.html", R"({{ imgsrc(cdn="x") }})"},
      {"prefix.html",
       R"({{ assets_prefix() }}|{{ assets_prefix(cdn="c/") }}|{{ assets_prefix(cdn="") }})"},
      {"rewritten.html", R"(<img class="x" src="@/a.png">)"},
  });
  // The slash ending the prefix and the one starting the path both stay, giving ".//img/a.1.png".
  EXPECT_EQ(render(set, "a.html"),
            "./"
            "/img/a.1.png");
  // The argument replaces the published "./" rather than being added to it.
  EXPECT_EQ(render(set, "b.html"), "https://c/img/b.png");
  EXPECT_EQ(render(set, "missing.html"),
            "error: Failed to render 'missing.html': Function call 'imgsrc' failed: not found img "
            "asset: z.png");
  EXPECT_EQ(render(set, "nofile.html"),
            "error: Failed to render 'nofile.html': Function call 'imgsrc' failed: invalid "
            "parameter: file");
  // The third call passes an empty `cdn`, which falls back to the published prefix just as no
  // argument does.
  EXPECT_EQ(render(set, "prefix.html"), "./|c/|./");
  // An `@/` image source in plain markup ends up with the same prefixed manifest path as an imgsrc
  // call; the expected text has two spaces before src.
  EXPECT_EQ(render(set, "rewritten.html"), R"(<img class="x"  src="./)"
                                           "/img/a.1.png\">");
}

TEST(TranslateFunctionTest, KeysLanguagesAndFiles) {
  publish_language();
  vellet::Vellet set = load({
      {"brand.html", R"({{ t("brand") }})"},
      {"marker.html", "{{ __T_title__ }}"},
      {"missing.html", R"({{ t(" nope ") }}|)"},
      {"number.html", R"({{ t(1) }})"},
      {"file.html", R"({{ t(file="abc") }})"},
      {"file_number.html", R"({{ t(file=1) }})"},
      {"none.html", R"({{ t() }})"},
  });
  // The Markdown text comes out as HTML. Here brand keeps a final newline, while title through the
  // `__T_title__` marker below has none.
  EXPECT_EQ(render(set, "brand.html"), "<p>Kivora</p>\n");
  EXPECT_EQ(render(set, "marker.html"), "<p>网址收藏</p>");
  // The template names no language; `__lang` from the render context reaches the call by itself.
  EXPECT_EQ(render(set, "marker.html", {{"__lang", "en"}}), "<p>Bookmarks</p>");
  // A language without the key gives the key itself; a non-text language is "default".
  EXPECT_EQ(render(set, "brand.html", {{"__lang", "en"}}), "brand");
  EXPECT_EQ(render(set, "brand.html", {{"__lang", 3}}), "<p>Kivora</p>\n");
  // An unknown key comes back unchanged with both its spaces, and the `|` after the call marks
  // where the last one ends.
  EXPECT_EQ(render(set, "missing.html"), " nope |");
  // The number is not a text key and there is no `file`, so the message is the same as for no
  // arguments at all.
  EXPECT_EQ(render(set, "number.html"),
            "error: Failed to render 'number.html': Function call 't' failed: not given translate "
            "message");
  EXPECT_EQ(render(set, "file.html"), "abc");
  // Here `file` is present but not text, which has a message of its own.
  EXPECT_EQ(render(set, "file_number.html"),
            "error: Failed to render 'file_number.html': Function call 't' failed: not assign "
            "translate message");
  EXPECT_EQ(
      render(set, "none.html"),
      "error: Failed to render 'none.html': Function call 't' failed: not given translate message");
}

TEST(HtmlAndJsonFunctionTest, ValuesAndRefusals) {
  // Calling the object directly skips the engine, so the unnamed argument has to be put under "__"
  // by hand.
  tpls::vellet::FuncHtml html;
  EXPECT_EQ(*html.call({{"__", Value(3)}}), Value(3));
  EXPECT_EQ(*html.call({{"__", Value("<b>")}}), Value("<b>"));
  EXPECT_EQ(html.call({}).error().display(), "invalid parameter: html");

  tpls::vellet::FuncJson json;
  EXPECT_EQ(*json.call({{"__", Value("[1,2]")}}), Value(vellet::Array{Value(1), Value(2)}));
  // The key has no quotes, so this is not valid JSON. The outer text stays fixed and the parser's
  // own error must remain as the source.
  auto bad = json.call({{"__", Value("{a:1}")}});
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().display(), "parse json contents failed");
  EXPECT_NE(bad.error().source(), nullptr);
  EXPECT_EQ(json.call({{"__", Value(1)}}).error().display(), "invalid parameter: json content");
}

// The settings slots are process-wide and other tests fill them, so the state before any
// registration is looked at in a fresh process of this binary.
TEST(BeforeSettingsDeathTest, NoPrefixAndNoTranslations) {
  // The "fast" style forks, so the child would inherit slots already filled by other tests;
  // "threadsafe" starts the binary again and runs only this test in it.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child reports through its exit code, 0 only if every condition held. `fresh` is read first
  // to prove that both slots are empty, and the `file` form must work even then.
  EXPECT_EXIT(
      {
        bool fresh = tpls::setup::SetupConf::shared() == nullptr &&
                     i18n::setup::SetupConf::shared() == nullptr;
        auto prefix = tpls::vellet::cdn_prefix(std::nullopt);
        auto t = tpls::vellet::FuncTranslate().call({{"__", Value("brand")}});
        auto file = tpls::vellet::FuncTranslate().call({{"file", Value("abc")}});
        bool ok = fresh && prefix.ok() && prefix->empty() && !t.ok() &&
                  t.error().display() == "not setup i18n module" && file.ok() &&
                  *file == Value("abc");
        std::exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
