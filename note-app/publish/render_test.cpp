/*
 * Exercises the publishing path end to end: file names, the navigation tree, the template model,
 * exported pages and exported template sets. Most page tests build a factory from a small JSON
 * tree, install in-memory probe templates that print the model as one line, and compare that line
 * exactly. update_book_navs_url fills the links and the context's id list, so tests that look at
 * links call it before rendering. Tests that write files share a fixture which gives each of them
 * its own temporary folder.
 */
#include "note-app/publish/render.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "note-app/env/tpl.hpp"
#include "note-app/httpd/embeds.hpp"
#include "tpls/testing/memory_embed.hpp"
#include "tpls/text/load.hpp"

namespace {

namespace fs = std::filesystem;
using roro_vor::note::block::render::render::RenderFormat;
using roro_vor::publish::model::DocDetailsTpl;
using roro_vor::publish::publish::PublishDetails;
using roro_vor::publish::render::PublishFactory;
using roro_vor::publish::render::RenderContext;
using roro_vor::publish::render::sanitize_file_name;
using tpls::testing::MemoryEmbed;

// A run of reserved or control characters becomes one underscore, and so does a run of dots at
// either end, while dots inside stay. The runs are replaced separately: "x?.." first gives "x_..",
// then "x__". A device name gets an underscore appended only when the whole name matches in lower
// case, so "NUL", "com" and "com10" pass unchanged.
TEST(SanitizeFileNameTest, ReplacesReservedRunsDotsAndDeviceNames) {
  struct Case {
    std::string in, out;
  };
  // Some literals are split before "b" because a hexadecimal escape takes in every hex digit after
  // it, and b is one. The case with an embedded NUL passes its length, 3, since a plain C string
  // would end after "a".
  const Case cases[] = {
      {"a/b:c", "a_b_c"},
      {"..x..", "_x_"},
      {"...", "_"},
      {".", "_"},
      {"", ""},
      {"nul", "nul_"},
      {"NUL", "NUL"},
      {"con", "con_"},
      {"prn", "prn_"},
      {"aux", "aux_"},
      {"com1", "com1_"},
      {"lpt9", "lpt9_"},
      {"com", "com"},
      {"com10", "com10"},
      {"lptx", "lptx"},
      {"a<>:\"/\\|?*b", "a_b"},
      {"a<b>c", "a_b_c"},
      {std::string("a\0b", 3), "a_b"},
      {"a\x1f\x7f"
       "b",
       "a_b"},
      {"a\xc2\x80\xc2\x9f"
       "b",
       "a_b"},  // U+0080, U+009F
      {"a\xc2\xa0"
       "b",
       "a\xc2\xa0"
       "b"},  // U+00A0 is allowed
      {"旅行笔记", "旅行笔记"},
      {"a.b", "a.b"},
      {".a.", "_a_"},
      {"/..", "__"},  // a replaced run, then the run of dots at the end
      {"x?..", "x__"},
  };
  for (const auto& c : cases) EXPECT_EQ(sanitize_file_name(c.in), c.out) << c.in;
}

// The toc is stored as given, so a test can hand create() a value that is not a list.
PublishDetails book(std::string title, nlohmann::json toc) {
  PublishDetails d;
  d.id = "book0000000000001";
  d.title = std::move(title);
  d.toc = std::move(toc);
  d.zone_id = "zone000000000001";
  return d;
}

// The title "..." shrinks to "_" and a further "_" joins it to the time stamp, hence the two
// underscores in the first pattern. regex_match must cover the whole name, and only the shape of
// the stamp is checked, so the result does not depend on the clock.
TEST(ExportNameTest, SanitisedTitleAndLocalTimeStamp) {
  auto dots = PublishFactory::create(book("...", nlohmann::json::array()));
  ASSERT_TRUE(dots.ok());
  EXPECT_TRUE(std::regex_match(dots->export_name(), std::regex("__\\d{4}-\\d{2}-\\d{2}_\\d{6}")))
      << dots->export_name();
  auto travel = PublishFactory::create(book("Travel notes", nlohmann::json::array()));
  ASSERT_TRUE(travel.ok());
  EXPECT_TRUE(std::regex_match(travel->export_name(),
                               std::regex("Travel notes_\\d{4}-\\d{2}-\\d{2}_\\d{6}")));
}

// Null and an object are both refused. An empty array is a valid tree, as
// EmptyTreeHasNoDefaultSection relies on.
TEST(PublishFactoryTest, RefusesATocThatIsNoTree) {
  EXPECT_FALSE(PublishFactory::create(book("b", nullptr)).ok());
  EXPECT_FALSE(PublishFactory::create(book("b", nlohmann::json::object())).ok());
}

// The whole page model in one line: book, note, neighbours, tree links, cdn.
constexpr std::string_view kProbe =
    "{{ publish.title }}|{{ note.id }}:{{ note.title }}:{{ note.content | safe }}:{{ "
    "note.update_at }}|"
    "{% if prev_nav %}{{ prev_nav.title }}@{{ prev_nav.url }}{% endif %}|"
    "{% if next_nav %}{{ next_nav.title }}@{{ next_nav.url }}{% endif %}|"
    "{% for n in publish.nav %}{{ n.id }}={{ n.url }};"
    "{% if n.children %}{% for c in n.children %}{{ c.id }}={{ c.url }};{% endfor %}{% endif %}"
    "{% endfor %}|{{ cdn | safe }}";

// Uses EXPECT and not ASSERT because a fatal assertion returns without a value, which only a void
// function allows.
std::shared_ptr<const vellet::Vellet> probe_set() {
  MemoryEmbed set({{"index.html", std::string(kProbe)}, {"index.md", "# {{ note.title }}"}});
  auto loaded = tpls::text::load_embed(set, &set, "roro_vor::publish::render_test");
  EXPECT_TRUE(loaded.ok()) << loaded.error().one_line();
  return std::make_shared<const vellet::Vellet>(std::move(loaded).value());
}

// In reading order the pages are A, its child B, then C; the neighbours expected below follow this
// flattened order and not the nesting.
const nlohmann::json kThreePages = nlohmann::json::parse(
    R"([{"id":"A","title":"Alpha","children":[{"id":"B","title":"Beta"}]},{"id":"C","title":"Gamma"}])");

// The id is copied into the first field because the content is built from it afterwards: note("A",
// "Alpha") has the content "<p>A</p>". The fixed time appears literally in the expected pages.
DocDetailsTpl note(std::string id, std::string title) {
  return DocDetailsTpl{id, std::move(title), "<p>" + id + "</p>", 1700000000000};
}

TEST(PublishFactoryTest, PageModelOfAThreePageBook) {
  auto factory = PublishFactory::create(book("Book", kThreePages));
  ASSERT_TRUE(factory.ok());
  factory->set_custom_templates(probe_set());
  RenderContext ctx = RenderContext::builder("zone000000000001").build();
  factory->update_book_navs_url(ctx);
  EXPECT_EQ(ctx.nav_ids, (std::vector<std::string>{"A", "B", "C"}));
  const std::string tree = "A=index.html;B=B.html;C=C.html;";
  struct Case {
    DocDetailsTpl note;
    std::string page;
  };
  const Case cases[] = {
      {note("A", "Alpha"), "Book|A:Alpha:<p>A</p>:1700000000000||Beta@B.html|" + tree},
      {note("B", "Beta"),
       "Book|B:Beta:<p>B</p>:1700000000000|Alpha@index.html|Gamma@C.html|" + tree},
      {note("C", "Gamma"), "Book|C:Gamma:<p>C</p>:1700000000000|Beta@B.html||" + tree},
      // A note reached only through a link: no neighbours.
      {note("X", "Extra"), "Book|X:Extra:<p>X</p>:1700000000000|||" + tree},
  };
  for (const auto& c : cases) {
    // The index is 0 for each case, yet the expected neighbours differ, so they must come from the
    // note's id and not from its index.
    auto page = factory->render_page(ctx, c.note, 0);
    ASSERT_TRUE(page.ok()) << page.error().one_line();
    // The view's cdn is the configured prefix ("/" without one).
    EXPECT_TRUE(page->starts_with(c.page + "|")) << *page;
    // What follows the known text and its "|" separator is the cdn value, so the offset is one
    // past the length of c.page.
    EXPECT_EQ(ctx.assets_cdn_prefix, page->substr(c.page.size() + 1));
  }
}

// A framed page's context is the page model's, whatever page came before in the same
// scratch context: any template, a user's too, sees the same values.
TEST(PublishFactoryTest, FramedPageContextIsThePageModel) {
  using roro_vor::publish::model::TplModel;
  auto factory = PublishFactory::create(book("Book", kThreePages));
  ASSERT_TRUE(factory.ok());
  factory->set_custom_templates(probe_set());
  const std::string dir = ::testing::TempDir() + "/framed";
  RenderContext ctx = RenderContext::builder("zone000000000001").out_dir(dir).build();
  factory->update_book_navs_url(ctx);
  auto frame = factory->page_frame();
  ASSERT_TRUE(frame.ok()) << frame.error().one_line();
  // One copy of the shared values serves all pages of the loop, which is what lets a value left
  // over from an earlier page show up.
  vellet::context::Context page = frame->shared;
  uint32_t index = 0;
  // The order makes leftovers visible: B has both neighbours, X has none, A only a next one and C
  // only a previous one. A prev_nav surviving from B would therefore break the comparison for X or
  // A.
  for (const std::string id : {"B", "X", "A", "C", "B"}) {
    DocDetailsTpl details = note(id, "T" + id);
    ASSERT_TRUE(factory->render_framed(*frame, page, ctx, details, index++).ok());
    TplModel model;
    model.app = &roro_vor::APP_TPL_CTX();
    model.publish = &factory->publish();
    model.note = details;
    auto [prev, next] = factory->publish().nav.nearest(id);
    if (prev) model.prev_nav = roro_vor::publish::book_nav::NavItem::from(*prev);
    if (next) model.next_nav = roro_vor::publish::book_nav::NavItem::from(*next);
    // Pages written to a folder refer to their assets relative to that folder, so the expected
    // prefix is "./".
    model.cdn = "./";
    auto expected = vellet::context::Context::from_serialize(model);
    ASSERT_TRUE(expected.ok());
    // Compares the complete set of entries, so a surplus key fails as well as a wrong value.
    EXPECT_TRUE(page.entries() == expected->entries()) << id;
  }
  fs::remove_all(dir);
}

// A stands at places 0 and 2, and the last one counts. As place 2 is not the first page, both A
// nodes link to A.html and this book has no node linking to index.html.
TEST(PublishFactoryTest, LinksOfARepeatedFirstIdUseItsLastPlace) {
  auto factory = PublishFactory::create(book(
      "Book", nlohmann::json::parse(
                  R"([{"id":"A","title":"a"},{"id":"B","title":"b"},{"id":"A","title":"a"}])")));
  ASSERT_TRUE(factory.ok());
  RenderContext ctx = RenderContext::builder("z").build();
  factory->update_book_navs_url(ctx);
  const auto nodes = factory->publish().nav.flat_nodes();
  ASSERT_EQ(nodes.size(), 3u);
  EXPECT_EQ(nodes[0]->url, "A.html");
  EXPECT_EQ(nodes[1]->url, "B.html");
  EXPECT_EQ(nodes[2]->url, "A.html");
  // Once per factory: a later context's format changes nothing.
  RenderContext markdown = RenderContext::builder("z").format(RenderFormat::Markdown).build();
  // The second call also leaves this context's nav_ids empty, so the id list is only to be had
  // from the context of the first call.
  factory->update_book_navs_url(markdown);
  EXPECT_EQ(nodes[1]->url, "B.html");
  EXPECT_TRUE(markdown.nav_ids.empty());
}

// Without an id the first section is the default, and an empty tree has none. An id that is given
// comes back unchanged even though the tree does not contain it.
TEST(PublishFactoryTest, EmptyTreeHasNoDefaultSection) {
  auto factory = PublishFactory::create(book("Book", nlohmann::json::array()));
  ASSERT_TRUE(factory.ok());
  auto id = factory->page_note_id(std::nullopt);
  ASSERT_FALSE(id.ok());
  EXPECT_EQ(id.error().one_line(), "get default section of publish failed");
  EXPECT_EQ(*factory->page_note_id(std::string("N")), "N");
}

// Process id and test name together form the folder name, so tests running in parallel processes
// do not share files.
class ExportDirTest : public ::testing::Test {
 protected:
  // Removes what an earlier run may have left, but does not create the folder: the template export
  // needs one that does not exist yet.
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("publish_render_test_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Binary mode keeps the bytes as written. A missing file reads as an empty string, which fails
  // against the non-empty texts expected here.
  static std::string read(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  fs::path dir_;
};

TEST_F(ExportDirTest, ExportedPagesAreNamedAndReplaceOlderFiles) {
  auto factory = PublishFactory::create(book("Book", kThreePages));
  ASSERT_TRUE(factory.ok());
  factory->set_custom_templates(probe_set());
  RenderContext ctx = RenderContext::builder("z").out_dir(dir_.string()).build();
  factory->update_book_navs_url(ctx);
  fs::create_directories(dir_);
  // The old file is far longer than the new page, so writing without truncation would leave a tail
  // of "x" that the comparison below catches.
  std::ofstream(dir_ / "B.html") << std::string(10000, 'x');
  uint32_t index = 0;
  for (auto [id, title] : {std::pair{"A", "Alpha"}, {"B", "Beta"}, {"C", "Gamma"}}) {
    auto written = factory->render_page(ctx, note(id, title), index++);
    ASSERT_TRUE(written.ok()) << written.error().one_line();
    // With an output folder the page goes to its file and the returned text is empty.
    EXPECT_EQ(*written, "");
  }
  EXPECT_TRUE(fs::exists(dir_ / "index.html"));
  EXPECT_FALSE(fs::exists(dir_ / "A.html"));
  EXPECT_EQ(read(dir_ / "B.html"),
            "Book|B:Beta:<p>B</p>:1700000000000|Alpha@index.html|Gamma@C.html|"
            "A=index.html;B=B.html;C=C.html;|./");
  EXPECT_EQ(ctx.assets_cdn_prefix, "./");
  // An id that would name another folder is no page file.
  auto outside = factory->render_page(ctx, note("../x", "X"), 1);
  ASSERT_FALSE(outside.ok());
  EXPECT_FALSE(fs::exists(dir_.parent_path() / "x.html"));
}

// Only the file name is sanitised: "Same/Title" becomes Same_Title.md, while the heading inside
// keeps the slash. Both notes map to that one name, and the second render must still succeed.
TEST_F(ExportDirTest, MarkdownPagesAreNamedAfterTheirTitles) {
  auto factory = PublishFactory::create(book("Book", kThreePages));
  ASSERT_TRUE(factory.ok());
  factory->set_custom_templates(probe_set());
  RenderContext ctx =
      RenderContext::builder("z").format(RenderFormat::Markdown).out_dir(dir_.string()).build();
  ASSERT_TRUE(factory->render_page(ctx, note("A", "Same/Title"), 0).ok());
  ASSERT_TRUE(factory->render_page(ctx, note("B", "Same/Title"), 1).ok());
  EXPECT_EQ(read(dir_ / "Same_Title.md"), "# Same/Title");
}

// A path is kept when it starts with "assets/" or is a manifest, even in a subfolder. A component
// starting with a dot excludes it, which is why both ".x/assets/a.css" and "assets/.cache/a" are
// missing from the result.
TEST_F(ExportDirTest, AssetCopyKeepsAssetsAndManifestsOnly) {
  auto set = std::make_unique<MemoryEmbed>(MemoryEmbed{{"readme.txt", "r"},
                                                       {".x/assets/a.css", "x"},
                                                       {"assets/.cache/a", "c"},
                                                       {"assets/css/a.css", "css"},
                                                       {"theme/assets-manifest.json", "{}"},
                                                       {"index.html", "i"}});
  ASSERT_TRUE(PublishFactory::export_tpls_assets(std::move(set), dir_).ok());
  EXPECT_EQ(read(dir_ / "assets/css/a.css"), "css");
  EXPECT_EQ(read(dir_ / "theme/assets-manifest.json"), "{}");
  for (const char* skipped : {"readme.txt", ".x", "assets/.cache", "index.html"}) {
    EXPECT_FALSE(fs::exists(dir_ / skipped)) << skipped;
  }
}

TEST_F(ExportDirTest, BuiltInTemplatesAreWrittenOnceIntoANewFolder) {
  ASSERT_TRUE(PublishFactory::export_kivora_templates(dir_).ok());
  size_t files = 0;
  // The bool adds 1 for a regular file and 0 for a folder.
  for (const auto& entry : fs::recursive_directory_iterator(dir_)) files += entry.is_regular_file();
  // All page templates count, but of the static set only the assets and manifests, by the same
  // rule the asset copy follows.
  size_t expected = roro_vor::httpd::serve::TplEmbed().iter().size();
  for (auto name : roro_vor::httpd::serve::TplStaticEmbed().iter()) {
    expected += name.starts_with("assets/") || name.ends_with("manifest.json");
  }
  EXPECT_EQ(files, expected);
  EXPECT_TRUE(fs::exists(dir_ / "index.html"));
  EXPECT_TRUE(fs::exists(dir_ / "assets-manifest.json"));
  // With index.html deleted, a second export that wrote anything before refusing would bring it
  // back, so its absence shows that the existing folder stopped the export first.
  fs::remove(dir_ / "index.html");
  auto again = PublishFactory::export_kivora_templates(dir_);
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().one_line(), "导出失败，默认模板已存在。");
  EXPECT_FALSE(fs::exists(dir_ / "index.html"));
}

}  // namespace
