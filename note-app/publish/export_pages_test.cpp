// The pages of an export rendered on several threads at once: one frame, one template
// set and one book shared by every thread. Run under ThreadSanitizer too.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "note-app/publish/export.hpp"
#include "tpls/testing/memory_embed.hpp"
#include "tpls/text/load.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using roro_vor::note::block::block::BlockItem;
using roro_vor::note::doc::BodyModel;
using roro_vor::publish::render::PageNote;
using roro_vor::publish::render::PublishFactory;
using roro_vor::publish::render::render_pages;
using roro_vor::publish::render::RenderContext;
using roro_vor::publish::render::RenderedPage;

// Keep this a multiple of ten: SetUp fills whole chapters of ten, so the contents then list
// exactly the pages that have notes.
constexpr int kPages = 60;

std::string page_id(int n) { return "P" + std::to_string(n); }

// A note of three blocks: text, a link to a later page and one to an earlier page, and
// in every fifth note an image.
PageNote page_note(int n) {
  PageNote note;
  note.id = page_id(n);
  note.title = "Page " + std::to_string(n);
  note.update_at = 1700000000000 + n;
  json body = json::array();
  // Adds one block in two places under one id: an entry in the body list and the block itself in
  // the note. The number b keeps ids apart within a note, as in "P5b2".
  auto block = [&](int b, json data, json links) {
    BlockItem item;
    item.id = note.id + "b" + std::to_string(b);
    item.create_at = 1;
    item.category = "kivx";
    item.data = std::move(data);
    item.inner_link = std::move(links);
    // The key has to be read before the next statement moves the item away.
    body.push_back({{"bid", item.id_key()}, {"indent", 0}});
    note.body.blocks.push_back(std::move(item));
  };
  auto link = [](const std::string& id) {
    return json{{"type", "kivora_item"}, {"attrs", {{"itemid", id}, {"title", "to " + id}}}};
  };
  // Both targets wrap around: page 0 links to P7 and P57, page 3 to P10 and P0, page 55 to P2.
  // Adding kPages before taking 3 away keeps the left side of % from going negative for pages 0 to
  // 2.
  const std::string later = page_id((n + 7) % kPages);
  const std::string earlier = page_id((n + kPages - 3) % kPages);
  block(0,
        {{"type", "paragraph"},
         {"content", {{{"type", "text"}, {"text", "page <" + note.id + ">"}}}}},
        nullptr);
  // The third id stands only in the link list, not in the text, and the contents have no such
  // page. Taking n % 4 gives four such ids, each shared by fifteen notes.
  block(1, {{"type", "paragraph"}, {"content", {link(later), link(earlier)}}},
        json::array({later, earlier, "Outside" + std::to_string(n % 4)}));
  if (n % 5 == 0) {
    block(2,
          {{"type", "kivora-image"},
           {"attrs", {{"storekey", "img" + std::to_string(n) + ".png"}, {"rw", 64}, {"rh", 48}}}},
          nullptr);
  }
  auto model = BodyModel::try_from(json{{"ver", 1}, {"body", body}});
  // EXPECT, not ASSERT: gtest's fatal checks return without a value, so they fit only void
  // functions.
  EXPECT_TRUE(model.ok()) << model.error().one_line();
  note.body.body = std::move(model).value();
  return note;
}

// Maps each path below the folder to its bytes. Folders are entries too, so a size equal to the
// page count also shows that no subfolder was made.
std::map<std::string, std::string> file_tree(const fs::path& dir) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    files.emplace(fs::relative(entry.path(), dir).string(), text.str());
  }
  return files;
}

// Holds one factory that all pages of a test share. A test first takes its contexts, each with a
// folder of its own below root_, then the page frame, and hands both to render_pages.
class ExportPagesThreadsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::path(::testing::TempDir()) / ("kiv-export-pages-" + std::to_string(::getpid()));
    fs::remove_all(root_);
    json toc = json::array();
    // Makes six chapters, P0, P10 up to P50, each with the nine pages after it as children. Read
    // from top to bottom, the contents run P0 to P59, the same order as the notes.
    for (int c = 0; c < kPages; c += 10) {
      json children = json::array();
      for (int n = c + 1; n < c + 10; ++n) {
        children.push_back({{"id", page_id(n)}, {"title", "T" + std::to_string(n)}});
      }
      toc.push_back(
          {{"id", page_id(c)}, {"title", "T" + std::to_string(c)}, {"children", children}});
    }
    roro_vor::publish::publish::PublishDetails details;
    details.id = "book0000000000001";
    details.title = "Threads";
    details.toc = toc;
    auto made = PublishFactory::create(std::move(details));
    ASSERT_TRUE(made.ok()) << made.error().one_line();
    factory_.emplace(std::move(made).value());
    // The template prints the title, body, neighbour links and whole navigation, with "*" after
    // the entry of the page being written. Navigation state mixed up between threads would
    // therefore change the page's text.
    tpls::testing::MemoryEmbed set({{"index.html",
                                     "{{ note.title }}|{{ html(note.content) }}|{% if prev_nav "
                                     "%}{{ prev_nav.url }}{% endif %}|"
                                     "{% if next_nav %}{{ next_nav.url }}{% endif %}|"
                                     "{% for n in publish.nav %}{{ n.url }}{% if n.id == note.id "
                                     "%}*{% endif %};{% endfor %}|{{ cdn }}"}});
    auto loaded = tpls::text::load_embed(set, &set, "export_pages_test");
    ASSERT_TRUE(loaded.ok()) << loaded.error().one_line();
    factory_->set_custom_templates(
        std::make_shared<const vellet::Vellet>(std::move(loaded).value()));
  }
  void TearDown() override { fs::remove_all(root_); }

  RenderContext context(const std::string& folder) {
    roro_vor::note::block::render::render::FileUrls urls;
    urls.acceptable = [](std::string_view) { return true; };
    // The address depends only on zone, key and width, with 0 for no width, so both runs get the
    // same address for the same image.
    urls.access_url = [](std::string_view zone, std::string_view key, std::optional<uint32_t> w) {
      return base::Result<std::string>("http://127.0.0.1/" + std::string(zone) + "/" +
                                       std::string(key) + "?w=" + std::to_string(w.value_or(0)));
    };
    RenderContext ctx = RenderContext::builder("zone000000000001")
                            .out_dir((root_ / folder).string())
                            .file_urls(urls)
                            .build();
    // Only a factory's first call assigns the links; every context gets the same ids.
    factory_->update_book_navs_url(ctx);
    ctx.nav_ids = factory_->publish().nav.flat_ids();
    return ctx;
  }

  fs::path root_;
  std::optional<PublishFactory> factory_;
};

// The run on one thread is the reference for the run on eight. Both render the same notes vector,
// so the first run must leave the notes fit to be rendered again.
TEST_F(ExportPagesThreadsTest, SeveralThreadsWriteWhatOneWrites) {
  RenderContext one_ctx = context("one");
  RenderContext many_ctx = context("many");
  auto frame = factory_->page_frame();
  ASSERT_TRUE(frame.ok()) << frame.error().one_line();
  std::vector<PageNote> notes;
  for (int n = 0; n < kPages; ++n) notes.push_back(page_note(n));
  std::vector<RenderedPage> one = render_pages(*factory_, *frame, one_ctx, notes, 0, 1);
  std::vector<RenderedPage> many = render_pages(*factory_, *frame, many_ctx, notes, 0, 8);
  ASSERT_EQ(one.size(), notes.size());
  ASSERT_EQ(many.size(), notes.size());
  for (size_t i = 0; i < notes.size(); ++i) {
    ASSERT_TRUE(one[i].status.ok()) << i << " " << one[i].status.error().one_line();
    ASSERT_TRUE(many[i].status.ok()) << i << " " << many[i].status.error().one_line();
    EXPECT_EQ(one[i].linked, many[i].linked) << i;
    EXPECT_EQ(one[i].images, many[i].images) << i;
  }
  // The page's links in link order, without the page itself.
  EXPECT_EQ(one[0].linked, (std::vector<std::string>{"P7", "P57", "Outside0"}));
  EXPECT_EQ(one[5].images.size(), 1u);
  const auto one_files = file_tree(root_ / "one");
  // One file per note and nothing else; the page with index 0 is named index.html instead of after
  // its id.
  EXPECT_EQ(one_files.size(), notes.size());
  EXPECT_TRUE(one_files.count("index.html"));
  const auto many_files = file_tree(root_ / "many");
  ASSERT_EQ(many_files.size(), one_files.size());
  // Looking in one direction is enough: the counts are equal, and at() throws if a name is
  // missing.
  for (const auto& [name, text] : one_files) EXPECT_EQ(text, many_files.at(name)) << name;
  // The first page's body sees the context's own prefix, the later ones "./".
  EXPECT_NE(one_files.at("index.html").find("data-src=\"assets&#x2F;img&#x2F;"), std::string::npos);
  // Page 3 links back to (3 + 57) % 60 = 0, the first page, so its link has to lead to index.html
  // rather than P0.html.
  EXPECT_NE(one_files.at("P3.html").find(">to P0</a>"), std::string::npos);
  EXPECT_NE(one_files.at("P3.html").find("href=\"index.html\">to P0"), std::string::npos);
  EXPECT_NE(one_files.at("P10.html").find("P10.html*;"), std::string::npos) << "the active entry";
  EXPECT_NE(one_files.at("P5.html").find("data-src=\".&#x2F;assets&#x2F;img&#x2F;"),
            std::string::npos);
}

TEST_F(ExportPagesThreadsTest, AFailedPageKeepsThePagesBeforeIt) {
  RenderContext ctx = context("failed");
  auto frame = factory_->page_frame();
  ASSERT_TRUE(frame.ok());
  std::vector<PageNote> notes;
  for (int n = 0; n < kPages; ++n) notes.push_back(page_note(n));
  // A page named after an id that would leave the folder is refused.
  notes[31].id = "../x";
  // Numbering starts at 4, so no page here becomes index.html and P0 is looked for as P0.html.
  // Pages behind index 31 are not checked, since whether they had started when it failed depends
  // on timing.
  std::vector<RenderedPage> pages = render_pages(*factory_, *frame, ctx, notes, 4, 8);
  for (size_t i = 0; i < 31; ++i) {
    EXPECT_TRUE(pages[i].status.ok()) << i;
    EXPECT_TRUE(fs::exists(root_ / "failed" / (notes[i].id + ".html"))) << i;
  }
  ASSERT_FALSE(pages[31].status.ok());
  EXPECT_EQ(pages[31].status.error().message(), "invalid page name of note");
  // The id "../x" joined to the export folder would have ended up here, one level up.
  EXPECT_FALSE(fs::exists(root_ / "x.html"));
}

}  // namespace
