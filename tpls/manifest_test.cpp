/*
 * Pins down how manifests are parsed, how their file lists become HTML tags and how they are found
 * inside a set of files. Most cases compare exact text, so a changed error wording or column
 * number fails a test. The tag tests depend on process-wide settings: the URL prefix is published
 * before `to_html` is called and stays in force afterwards. The lookup tests run on an in-memory
 * file set, whose listing order decides which manifest is taken.
 */
#include "tpls/manifest.hpp"

#include <gtest/gtest.h>

#include "tpls/assets.hpp"
#include "tpls/setup.hpp"
#include "tpls/testing/memory_embed.hpp"

namespace {

using tpls::manifest::Assets;
using tpls::manifest::AssetsManifest;
using tpls::manifest::AssetType;
using tpls::manifest::ImageManifest;
using tpls::testing::MemoryEmbed;

// Replaces the whole published settings, not just the prefix: the context and the shared template
// set are left empty. Nothing restores the earlier settings, so a test that needs a certain prefix
// publishes its own first.
void publish_prefix(std::string prefix) {
  tpls::setup::SetupConf::register_conf({std::nullopt, std::move(prefix), nullptr});
}

TEST(ToHtmlTest, UrlsAndTags) {
  struct Case {
    const char* name;
    std::vector<std::string> files;
    std::string prefix;
    // Absent and empty are separate cases with rows of their own; both must lead to `prefix`.
    std::optional<std::string> cdn;
    std::string css;
  };
  const std::vector<Case> cases = {
      {"relative, rooted and absolute files",
       {"assets/css/main.css", "/static/x.css", "https://h/y.css"},
       "./",
       std::nullopt,
       R"(<link rel="stylesheet" href="./assets/css/main.css"></link>)"
       R"(<link rel="stylesheet" href="/static/x.css"></link>)"
       R"(<link rel="stylesheet" href="https://h/y.css"></link>)"},
      {"one slash after the scheme gets the prefix",
       {"http:/x.css"},
       "p/",
       std::nullopt,
       R"(<link rel="stylesheet" href="p/http:/x.css"></link>)"},
      {"two leading slashes are kept",
       {"//cdn/x.css"},
       "p/",
       std::nullopt,
       R"(<link rel="stylesheet" href="//cdn/x.css"></link>)"},
      {"an empty file is the prefix alone",
       {""},
       "p/",
       std::nullopt,
       R"(<link rel="stylesheet" href="p/"></link>)"},
      {"no separator is added",
       {"a.css"},
       "/static",
       std::nullopt,
       R"(<link rel="stylesheet" href="/statica.css"></link>)"},
      {"a cdn wins over the settings",
       {"a.css"},
       "/static/",
       "https://cdn/",
       R"(<link rel="stylesheet" href="https://cdn/a.css"></link>)"},
      {"an empty cdn falls back to the settings",
       {"a.css"},
       "/static/",
       "",
       R"(<link rel="stylesheet" href="/static/a.css"></link>)"},
  };
  for (const auto& c : cases) {
    publish_prefix(c.prefix);
    Assets a;
    a.assets[AssetType::Css] = c.files;
    auto html = a.to_html(AssetType::Css, c.cdn);
    // Stops the test at a failed result, because the next line dereferences it; a mere mismatch of
    // text lets the remaining rows run.
    ASSERT_TRUE(html.ok()) << c.name;
    EXPECT_EQ(*html, c.css) << c.name;
  }
}

TEST(ToHtmlTest, ScriptsAreAsyncAndAMissingKindIsEmpty) {
  publish_prefix("");
  Assets a;
  a.assets[AssetType::Js] = {"a.js", "b.js"};
  EXPECT_EQ(*a.to_html(AssetType::Js, std::nullopt),
            R"(<script async src="a.js"></script><script async src="b.js"></script>)");
  // The map holds no `Css` key at all, which counts as success with an empty text, not as an
  // error.
  EXPECT_EQ(*a.to_html(AssetType::Css, std::nullopt), "");
}

TEST(AssetsManifestTest, ReadsEntrypointsAndIgnoresOtherMembers) {
  // The array under "short" stands for the record itself: `[{"js": []}]` reads as `{"assets":
  // {"js": []}}`. The members beside "entrypoints" and the "x" inside "main" must be skipped
  // without failing.
  auto m = AssetsManifest::from_slice(R"({
    "assets/img/KaTeX_Main-Regular.ttf": "assets/img/0123.ttf",
    "entrypoints": {"main": {"assets": {"css": ["a.css"], "js": ["a.js", "b.js"]}, "x": 1},
                    "short": [{"js": []}]},
    "main.css": "a.css"
  })");
  ASSERT_TRUE(m.ok()) << m.error().one_line();
  const auto& main = m->entrypoints.at("main").assets;
  EXPECT_EQ(main.at(AssetType::Css), std::vector<std::string>{"a.css"});
  EXPECT_EQ(main.at(AssetType::Js), (std::vector<std::string>{"a.js", "b.js"}));
  EXPECT_TRUE(m->entrypoints.at("short").assets.at(AssetType::Js).empty());
  // The short form works for the outermost record too: the single element is the value of
  // "entrypoints".
  EXPECT_TRUE(AssetsManifest::from_slice(R"([{"main": {"assets": {}}}])").ok());
}

TEST(AssetsManifestTest, Refusals) {
  struct Case {
    const char* name;
    std::string json;
    std::string message;
  };
  // The expected columns count the characters of the line read so far, not the position of the
  // next one. In the trailing text row the "x" is the 21st character, but only 20 were consumed,
  // so column 20 is reported; empty input gives column 0.
  const std::vector<Case> cases = {
      {"unknown kind", R"({"entrypoints": {"main": {"assets": {"png": []}}}})",
       "unknown variant `png`, expected `js` or `css` at line 1 column 44"},
      {"empty one-element form", R"({"entrypoints": {"main": []}})",
       "invalid length 0, expected struct Assets with 1 element at line 1 column 27"},
      {"missing entrypoints", R"({"main.css": "a"})",
       "missing field `entrypoints` at line 1 column 17"},
      {"missing assets", R"({"entrypoints": {"main": {}}})",
       "missing field `assets` at line 1 column 27"},
      {"record member twice", R"({"entrypoints": {}, "entrypoints": {}})",
       "duplicate field `entrypoints` at line 1 column 35"},
      {"a file that is no text", R"({"entrypoints": {"main": {"assets": {"js": [1]}}}})",
       "invalid type: integer `1`, expected a string at line 1 column 45"},
      {"not an object", R"("x")",
       R"(invalid type: string "x", expected struct AssetsManifest at line 1 column 3)"},
      {"not JSON", "{\n  \"entrypoints\": {,}", "key must be a string at line 2 column 18"},
      {"trailing text", R"({"entrypoints": {}} x)", "trailing characters at line 1 column 20"},
      {"empty", "", "EOF while parsing a value at line 1 column 0"},
  };
  for (const auto& c : cases) {
    auto m = AssetsManifest::from_slice(c.json);
    ASSERT_FALSE(m.ok()) << c.name;
    EXPECT_EQ(m.error().one_line(), c.message) << c.name;
  }
}

TEST(ImageManifestTest, TextsOnlyAndAFailureKeepsTheOldMap) {
  ImageManifest m;
  ASSERT_TRUE(m.init_from(R"({"logo.svg": "/img/logo.1.svg", "a\u00e9": "x"})").ok());
  EXPECT_EQ(m.images.at("logo.svg"), "/img/logo.1.svg");
  EXPECT_EQ(m.images.at("a\xc3\xa9"), "x");
  auto bad = m.init_from(R"({"a": 1})");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().one_line(),
            "invalid type: integer `1`, expected a string at line 1 column 7");
  // Still the two entries of the first call: the refused object neither cleared the map nor added
  // "a".
  EXPECT_EQ(m.images.size(), 2u);
}

// `MemoryEmbed` lists files in the order given, so the nested "a/img-manifest.json" is met before
// the one at the top and wins. Depth plays no part, and a manifest in a subfolder is found as
// well.
TEST(ManifestFromEmbedTest, FirstListedNameWinsAndErrorsArePrefixed) {
  MemoryEmbed set(
      {{"a/img-manifest.json", R"({"x": "a"})"},
       {"img-manifest.json", R"({"x": "b"})"},
       {"themes/old/assets-manifest.json", R"({"entrypoints": {"old": {"assets": {}}}})"}});
  auto img = tpls::assets::image_manifest_from_embed(set);
  ASSERT_TRUE(img.ok());
  EXPECT_EQ((*img)->images.at("x"), "a");
  auto assets = tpls::assets::assets_manifest_from_embed(set);
  ASSERT_TRUE(assets.ok());
  EXPECT_EQ((*assets)->entrypoints.count("old"), 1u);
  EXPECT_EQ(tpls::assets::filepath_from_embed(set, "nothing.json"), std::nullopt);

  MemoryEmbed none({{"index.html", ""}});
  // A missing manifest is a successful result holding an empty optional; `->` passes through the
  // result, so `has_value` asks the optional inside.
  EXPECT_FALSE(tpls::assets::image_manifest_from_embed(none)->has_value());
  EXPECT_FALSE(tpls::assets::assets_manifest_from_embed(none)->has_value());

  // Both files exist but cannot be used, which must be an error, unlike a missing file. The prefix
  // tells which of the two manifests was refused.
  MemoryEmbed bad({{"img-manifest.json", "[1]"}, {"assets-manifest.json", "{"}});
  auto bad_img = tpls::assets::image_manifest_from_embed(bad);
  ASSERT_FALSE(bad_img.ok());
  EXPECT_EQ(
      bad_img.error().one_line(),
      "invalid img manifest format: invalid type: sequence, expected a map at line 1 column 3");
  auto bad_assets = tpls::assets::assets_manifest_from_embed(bad);
  ASSERT_FALSE(bad_assets.ok());
  EXPECT_EQ(bad_assets.error().one_line(),
            "invalid assets manifest format: EOF while parsing an object at line 1 column 1");
}

}  // namespace
