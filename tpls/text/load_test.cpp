/*
 * Checks the text rewriting on its own through tables of input and expected output, then the
 * loading of in-memory sets through load_embed. The loading tests look at the resulting templates,
 * the log line and the errors that come back. Captured log lines go to a vector at namespace
 * scope, which the test that installs the sink clears before the load.
 */
#include "tpls/text/load.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "logging/log.hpp"
#include "tpls/testing/memory_embed.hpp"

namespace {

using tpls::testing::MemoryEmbed;
using tpls::text::LoadTpls;

struct Case {
  const char* name;
  std::string in;
  std::string out;
};

// The key needs at least one character before its closing underscores, so in "{{__T___}}" the two
// left after "__T_" cannot close an empty key. Blanks around the marker may include line breaks,
// the key itself may not.
TEST(PrecompileTest, TranslationMarkers) {
  const std::vector<Case> cases = {
      {"plain key", "{{__T_brand__}}", R"({{ t("brand") }})"},
      {"blanks inside the braces", "<b>{{   __T_meta keywords__   }}</b>",
       R"(<b>{{ t("meta keywords") }}</b>)"},
      {"line breaks around the marker", "{{\n  __T_title__\n}}", R"({{ t("title") }})"},
      {"two markers", "{{ __T_a__ }}-{{ __T_b__ }}", R"({{ t("a") }}-{{ t("b") }})"},
      {"key kept as it is", R"({{ __T_blog/nav/home__ }})", R"({{ t("blog/nav/home") }})"},
      {"empty key left alone", "{{__T___}}", "{{__T___}}"},
      {"key across a line break left alone", "{{ __T_a\nb__ }}", "{{ __T_a\nb__ }}"},
      {"nothing to rewrite", "<p>{{ x }}</p>", "<p>{{ x }}</p>"},
      {"empty text", "", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(LoadTpls::precompile(c.in), c.out) << c.name;
}

// Rewritten tags carry two blanks before src: one was captured from the input, the other belongs
// to the replacement. The extension is matched case-sensitively, so a.PNG stays.
TEST(PrecompileTest, ImageSources) {
  const std::vector<Case> cases = {
      {"class and alt kept", R"(<img class="logo" src="@/img/logo.svg" alt="">)",
       R"(<img class="logo"  src="{{ imgsrc(file="img/logo.svg") }}" alt="">)"},
      {"src alone", R"(<img src="@/a.png">)", R"(<img  src="{{ imgsrc(file="a.png") }}">)"},
      {"single quotes become double", R"(<img alt="" src='@/a.jpeg'/>)",
       R"(<img alt=""  src="{{ imgsrc(file="a.jpeg") }}"/>)"},
      {"jpg in a folder", R"(<img src="@/p/q.jpg">)",
       R"(<img  src="{{ imgsrc(file="p/q.jpg") }}">)"},
      {"gif, rest of the line kept", R"(<img src="@/g.gif" /> tail)",
       R"(<img  src="{{ imgsrc(file="g.gif") }}" /> tail)"},
      {"upper-case extension unchanged", R"(<img src="@/a.PNG">)", R"(<img src="@/a.PNG">)"},
      {"other extension unchanged", R"(<img src="@/a.webp">)", R"(<img src="@/a.webp">)"},
      {"no @/ unchanged", R"(<img src="/a.png">)", R"(<img src="/a.png">)"},
      {"line break after <img unchanged", "<img\nsrc=\"@/a.png\">", "<img\nsrc=\"@/a.png\">"},
      {"tags on two lines both rewritten", "<img src=\"@/a.png\">\n<img src=\"@/b.png\">",
       "<img  src=\"{{ imgsrc(file=\"a.png\") }}\">\n<img  src=\"{{ imgsrc(file=\"b.png\") }}\">"},
  };
  for (const auto& c : cases) EXPECT_EQ(LoadTpls::precompile(c.in), c.out) << c.name;
}

// The pattern's first group is greedy and swallows the first tag whole, so the single match on the
// line ends at b.png.
TEST(PrecompileTest, OnlyTheLastImageOfALineIsRewritten) {
  EXPECT_EQ(LoadTpls::precompile(R"(<img src="@/a.png"> and <img src="@/b.png">)"),
            R"(<img src="@/a.png"> and <img  src="{{ imgsrc(file="b.png") }}">)");
}

// The quotes that t("logo") puts inside alt do not stop the image pattern, whose first group
// accepts anything up to a line break.
TEST(PrecompileTest, MarkersAreRewrittenBeforeImages) {
  EXPECT_EQ(LoadTpls::precompile(R"(<img alt="{{__T_logo__}}" src="@/l.svg">)"),
            R"(<img alt="{{ t("logo") }}"  src="{{ imgsrc(file="l.svg") }}">)");
}

std::vector<std::string> lines;
void capture(std::string_view line) { lines.emplace_back(line); }

// The three names outside the suffix list hold an unclosed tag, so letting one through would fail
// the load. bad.html passes the suffix test, but 0xff and 0xfe never occur in UTF-8: it is logged
// and then dropped.
TEST(LoadEmbedTest, KeepsTheFourSuffixesAndLogsTheirNames) {
  MemoryEmbed set({{"index.html", "<p>{{ __T_brand__ }}</p>"},
                   {"logo.svg", "<svg></svg>"},
                   {"notes.md", "# {{ x }}"},
                   {"insert.sql", "select 1"},
                   {"style.css", "{{ broken"},
                   {"page.htm", "{{ broken"},
                   {"a.HTML", "{{ broken"},
                   {"bad.html", std::string("\xff\xfe", 2)}});
  logging::install(logging::Filter::parse("info"));
  logging::set_sink_for_test(&capture);
  lines.clear();
  auto loaded = tpls::text::load_embed(set, nullptr, "tpls::text::load_test");
  // Removed before the first assertion, so an early return cannot leave the sink installed for
  // later tests.
  logging::set_sink_for_test(nullptr);
  ASSERT_TRUE(loaded.ok()) << loaded.error().one_line();
  std::vector<std::string> names;
  for (const auto& [name, tpl] : loaded->templates) names.push_back(name);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"index.html", "insert.sql", "logo.svg", "notes.md"}));
  // One load writes exactly one line at this level; the names in it follow the set's order, not
  // the sorted one.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find(R"(loaded tpl names: ["index.html", "logo.svg", "notes.md", )"
                          R"("insert.sql", "bad.html"])"),
            std::string::npos)
      << lines[0];
  // The translation marker was rewritten into a call of t.
  const auto& nodes = loaded->templates.at("index.html").nodes;
  EXPECT_EQ(nodes.size(), 3u);
  EXPECT_EQ(loaded->functions.count("t"), 1u);
}

// The first set fails on its own text, the second names a parent that the set lacks; both messages
// must arrive without added context.
TEST(LoadEmbedTest, EngineErrorsComeBackUnchanged) {
  MemoryEmbed broken({{"a.html", "{% if %}"}});
  auto r = tpls::text::load_embed(broken, nullptr, "tpls::text::load_test");
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().one_line().starts_with("Failed to parse 'a.html': "))
      << r.error().one_line();

  MemoryEmbed orphan({{"a.html", R"({% extends "base.html" %})"}});
  auto o = tpls::text::load_embed(orphan, nullptr, "tpls::text::load_test");
  ASSERT_FALSE(o.ok());
  EXPECT_EQ(o.error().one_line(),
            "Template 'a.html' is inheriting from 'base.html', which doesn't exist or isn't "
            "loaded.");
}

// The manifest in set is malformed on purpose: entrypoints is a number. Loading fails when set
// doubles as the asset set and succeeds when other, which has no manifest, takes that role.
TEST(LoadEmbedTest, TheSetItselfIsTheAssetSetWhenNoneIsGiven) {
  MemoryEmbed set({{"a.html", "x"}, {"assets-manifest.json", R"({"entrypoints": 1})"}});
  auto own = tpls::text::load_embed(set, nullptr, "tpls::text::load_test");
  ASSERT_FALSE(own.ok());
  EXPECT_TRUE(own.error().one_line().starts_with("invalid assets manifest format: "));
  MemoryEmbed other({{"x.txt", ""}});
  EXPECT_TRUE(tpls::text::load_embed(set, &other, "tpls::text::load_test").ok());
}

}  // namespace
