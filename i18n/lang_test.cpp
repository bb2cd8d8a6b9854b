/*
 * Checks the path from Markdown text to looked-up entry, first through load_pack alone and then
 * through bundles built from file sets in memory. MemoryEmbed stands behind a LangSourceEmbed, so
 * bundle_of and the failure tests run the real source code without touching the disk. The last
 * test covers the registration of a shared bundle.
 */
#include "i18n/lang.hpp"

#include <gtest/gtest.h>

#include <map>

#include "i18n/setup.hpp"

namespace {

using i18n::lang::LangBundle;
using i18n::lang::load_pack;
using i18n::source::LangSourceEmbed;

// A file set held in memory, listed in name order.
class MemoryEmbed : public base::embed::Embed {
 public:
  explicit MemoryEmbed(std::map<std::string, std::string> files) : files_(std::move(files)) {}
  std::optional<base::embed::EmbedFile> get(std::string_view path) const override {
    auto it = files_.find(base::embed::normalize_separators(path));
    if (it == files_.end()) return std::nullopt;
    base::embed::EmbedFile f;
    f.data = it->second;
    return f;
  }
  // The names are views into the keys of files_, valid while this object lives, since nothing
  // changes the map after construction.
  std::vector<std::string_view> iter() const override {
    std::vector<std::string_view> names;
    for (const auto& [k, v] : files_) names.push_back(k);
    return names;
  }

 private:
  std::map<std::string, std::string> files_;
};

LangBundle bundle_of(std::map<std::string, std::string> files) {
  LangSourceEmbed source(std::make_unique<MemoryEmbed>(std::move(files)));
  auto b = LangBundle::create(source);
  // EXPECT and not ASSERT, because ASSERT needs a function that returns void.
  EXPECT_TRUE(b.ok()) << b.error().one_line();
  return std::move(b).value();
}

TEST(LoadPackTest, EntriesAreTheHtmlBetweenLevelOneHeadings) {
  auto m = load_pack(
      "ignored before the first heading\n\n"
      "# brand\nKivora\n\n"
      "# meta description\nline one\nline two\n\n- one\n- two\n\n1. 11\n2. 22\n\n"
      "## sub\n*em* and `code` <b>x</b>\n\n"
      "#  a #\n\n"
      "# last\ntext\n");
  // Counted before the lookups below, as operator[] adds an entry for a missing key.
  EXPECT_EQ(m.size(), 4u);
  EXPECT_EQ(m["brand"], "<p>Kivora</p>\n");
  EXPECT_EQ(m["meta description"],
            "<p>line one\nline two</p>\n<ul>\n<li>one</li>\n<li>two</li>\n</ul>\n"
            "<ol>\n<li>11</li>\n<li>22</li>\n</ol>\n"
            "<h2>sub</h2>\n<p><em>em</em> and <code>code</code> <b>x</b></p>\n");
  // The closing sequence of the heading stays in the key.
  EXPECT_EQ(m.count("a #"), 1u);
  // A missing key would compare equal to "" here as well; the count above is what proves that the
  // entry exists.
  EXPECT_EQ(m["a #"], "");
  // The last entry is trimmed.
  EXPECT_EQ(m["last"], "<p>text</p>");
}

TEST(LoadPackTest, EdgeCases) {
  // The two keys take different ways into the map: "a" is stored when the heading of "b" opens,
  // "b" after the loop.
  auto empty = load_pack("# a\n# b\n");
  EXPECT_EQ(empty.size(), 2u);
  EXPECT_EQ(empty["a"], "");
  EXPECT_EQ(empty["b"], "");
  auto twice = load_pack("# k\none\n# k\ntwo\n");
  EXPECT_EQ(twice["k"], "<p>two</p>");
  // No extensions: table syntax stays paragraph text.
  auto table = load_pack("# t\n| a | b |\n|---|---|\n| 1 | 2 |\n");
  // The parser gets no extensions attached, so the rows are one paragraph joined by soft breaks.
  EXPECT_EQ(table["t"].find("<table"), std::string::npos);
  EXPECT_TRUE(table["t"].starts_with("<p>| a | b |"));
  EXPECT_TRUE(load_pack("no heading at all").empty());
}

TEST(BundleTest, KeysSplitIntoPackAndEntry) {
  LangBundle b = bundle_of({{"default.md", "# brand\nKivora\n"},
                            {"blog/nav/default.md", "# home\nHome\n"},
                            {"blog/nav/en.md", "# home\nHome EN\n"}});
  EXPECT_EQ(i18n::lang::lang(b, "brand", ""), "<p>Kivora</p>");
  EXPECT_EQ(i18n::lang::lang(b, " brand ", "default"), "<p>Kivora</p>");
  // An empty pack path before the slash means the top level, where default.md lies.
  EXPECT_EQ(i18n::lang::lang(b, "/brand", ""), "<p>Kivora</p>");
  EXPECT_EQ(i18n::lang::lang(b, "blog/nav/home", "en"), "<p>Home EN</p>");
  // The top-level pack has no "en" file, and the default text doesn't stand in for it.
  EXPECT_EQ(i18n::lang::lang(b, "brand", "en"), "brand");
  EXPECT_EQ(i18n::lang::lang(b, " nope ", ""), " nope ");
}

TEST(BundleTest, SourceFailures) {
  LangSourceEmbed txt(std::make_unique<MemoryEmbed>(
      std::map<std::string, std::string>{{"notes.txt", "# a\nb\n"}}));
  auto r = LangBundle::create(txt);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().one_line(), "not found lang: notes.txt.md/notes.txt");
  // The byte 0xff can't occur in UTF-8. load_pack has no way to report an error, so the failure
  // has to come from the source and pass through create.
  LangSourceEmbed bad(std::make_unique<MemoryEmbed>(
      std::map<std::string, std::string>{{"x.md", "# a\n\xff\n"}}));
  auto e = LangBundle::create(bad);
  ASSERT_FALSE(e.ok());
  EXPECT_TRUE(e.error().one_line().starts_with("invalid language content encoding: "));
}

TEST(SetupTest, EmptyUntilRegistered) {
  // Holds only while nothing else in this process has registered a configuration, so a test that
  // registers one must not run before this.
  EXPECT_EQ(i18n::setup::SetupConf::shared(), nullptr);
  auto bundle = std::make_shared<const LangBundle>();
  i18n::setup::SetupConf::register_conf({bundle});
  ASSERT_NE(i18n::setup::SetupConf::shared(), nullptr);
  EXPECT_EQ(i18n::setup::SetupConf::shared()->bundle, bundle);
}

}  // namespace
