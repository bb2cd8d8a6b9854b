/*
 * Runs image, formula and note link nodes through both output formats and compares the text. Table
 * cases hold a name, the nodes, the expected HTML and the expected Markdown, and go to check with
 * an optional Setup that adjusts the context; a failed render appears as text beginning with
 * "error:". Tests that look at queued jobs build their own context instead, because they inspect
 * it after the render. The small builders image, formula and note_link each wrap one node in an
 * array, the shape the render helpers are given.
 */
#include <gtest/gtest.h>

#include "base/utils.hpp"
#include "note-app/note/block/render/nodes/kivora_image.hpp"
#include "note-app/note/block/render/nodes/kivora_item.hpp"
#include "note-app/note/block/render/nodes/kivora_katex.hpp"
#include "note-app/note/block/render/testing/render_fixture.hpp"

namespace {

using nlohmann::json;
namespace r = roro_vor::note::block::render::render;
namespace img = roro_vor::note::block::render::nodes::kivora_image;
using r::RenderContext;
using r::RenderFormat;
using roro_vor::note::block::render::testing::context;
using roro_vor::note::block::render::testing::render_with;

using Setup = std::function<void(RenderContext&)>;
using roro_vor::note::block::render::testing::Case;

void check(const std::vector<Case>& cases, const Setup& setup = {}) {
  roro_vor::note::block::render::testing::check_both(cases, setup);
}

// The braces nest three deep: the argument list, the node object, then its key and value pairs.
// attrs is free JSON, so a case can leave out a key or give it a wrong type.
json image(json attrs) { return json::array({{{"type", "kivora-image"}, {"attrs", attrs}}}); }

std::string holder(uint64_t w, uint64_t h) { return img::image_holder_src(w, h); }

const std::string kFile =
    "http:&#x2F;&#x2F;127.0.0.1:9080&#x2F;api&#x2F;z1&#x2F;storage&#x2F;local&#x2F;file&#x2F;";
const std::string kFileMd = "http://127.0.0.1:9080/api/z1/storage/local/file/";

TEST(ImageRenderer, Placeholder) {
  std::string template_text = img::image_holder_src(0, 0);
  // The template has 208 characters with its four "${w}"/"${h}" places of 4 each.
  EXPECT_EQ(template_text.size(), 208u - 8u + 2u);
  EXPECT_EQ(holder(400, 300),
            "data:image/svg+xml,%3Csvg preserveAspectRatio='none' width='400' height='300' "
            "viewBox='0 0 1024 1024' xmlns='http://www.w3.org/2000/svg' %3E%3Crect "
            "fill='%23eeeeee' width='1024' height='1024' /%3E%3C/svg%3E");
}

TEST(ImageRenderer, StoredAndLinkedImages) {
  const std::string key = "2023/0101/abc.png";
  // The thumbnail in the address shows which width was asked of the store: 800 at scale 0.5 is 400
  // and gives p320, 100 at scale 10 is 1000 and gives p960, and a missing height falls back to
  // 1280. Without both measures the placeholder is 400 by 300 and no width or height attribute is
  // written. A missing source gives empty HTML but an error in Markdown.
  check({
      {"sized and scaled", image({{"storekey", key}, {"rw", 800}, {"rh", 600}, {"scale", 0.5}}),
       "<div class=\"block-img\"><img src=\"" + holder(400, 300) +
           "\" width=\"400px\" height=\"300px\" data-src=\"" + kFile +
           "2023&#x2F;0101&#x2F;abc.png?thumbnail=p320\" /></div>",
       "\n\n![](" + kFileMd + key + "?thumbnail=p320)\n\n"},
      {"no height", image({{"storekey", key}, {"rw", 800}, {"scale", 0.5}, {"title", "a<b"}}),
       "<div class=\"block-img\"><img src=\"" + holder(400, 300) +
           "\" title=\"a&lt;b\" data-src=\"" + kFile +
           "2023&#x2F;0101&#x2F;abc.png?thumbnail=p1280\" /></div>",
       "\n\n![](" + kFileMd + key + "?thumbnail=p1280)\n\n"},
      {"scale 0 is 0.001", image({{"storekey", "k"}, {"rw", 1000}, {"rh", 2000}, {"scale", 0}}),
       "<div class=\"block-img\"><img src=\"" + holder(1, 2) +
           "\" width=\"1px\" height=\"2px\" data-src=\"" + kFile + "k?thumbnail=p160\" /></div>",
       "\n\n![](" + kFileMd + "k?thumbnail=p160)\n\n"},
      {"scale 50 is 10", image({{"storekey", "k"}, {"rw", 100}, {"rh", 50}, {"scale", 50}}),
       "<div class=\"block-img\"><img src=\"" + holder(1000, 500) +
           "\" width=\"1000px\" height=\"500px\" data-src=\"" + kFile +
           "k?thumbnail=p960\" /></div>",
       "\n\n![](" + kFileMd + "k?thumbnail=p960)\n\n"},
      {"src trimmed", image({{"src", " \u3000http://x/y.png\t"}}),
       "<div class=\"block-img\"><img src=\"" + holder(400, 300) +
           "\" data-src=\"http:&#x2F;&#x2F;x&#x2F;y.png\" /></div>",
       "\n\n![](http://x/y.png)\n\n"},
      {"src of spaces", image({{"src", "   "}}), "", "error: 图片地址不能为空"},
      {"no source", image({{"title", "t"}, {"src", nullptr}}), "", "error: 图片地址不能为空"},
      {"store key before src", image({{"storekey", "k"}, {"src", "http://x"}}),
       "<div class=\"block-img\"><img src=\"" + holder(400, 300) + "\" data-src=\"" + kFile +
           "k?thumbnail=p1280\" /></div>",
       "\n\n![](" + kFileMd + "k?thumbnail=p1280)\n\n"},
      {"width as text", image({{"storekey", key}, {"rw", "800"}, {"rh", 600}}),
       "error: deserialize block attr model failed: invalid type: a string, expected an integer "
       "from 0 to 18446744073709551615 for `rw`",
       "error: deserialize block attr model failed: invalid type: a string, expected an integer "
       "from 0 to 18446744073709551615 for `rw`"},
      {"negative height", image({{"storekey", key}, {"rw", 8}, {"rh", -1}}),
       "error: deserialize block attr model failed: invalid type: a negative integer, expected an "
       "integer from 0 to 18446744073709551615 for `rh`",
       "error: deserialize block attr model failed: invalid type: a negative integer, expected an "
       "integer from 0 to 18446744073709551615 for `rh`"},
      // A key the store would refuse is never made into a URL.
      {"refused store key", image({{"storekey", "../../etc/passwd"}, {"src", "http://x"}}), "",
       "error: 图片地址不能为空"},
      {"javascript src", image({{"src", "javascript:alert(1)"}}),
       "<div class=\"block-img\"><img src=\"" + holder(400, 300) + "\" /></div>",
       "\n\n![](javascript:alert(1))\n\n"},
      {"hostile title", image({{"src", "a.png"}, {"title", "\" onerror=\"alert(1)"}}),
       "<div class=\"block-img\"><img src=\"" + holder(400, 300) +
           "\" title=\"&quot; onerror=&quot;alert(1)\" data-src=\"a.png\" /></div>",
       "\n\n![](a.png)\n\n"},
  });
}

TEST(ImageRenderer, ExportsQueueDownloads) {
  const std::string key = "2023/0101/abc.png";
  const std::string asset = "assets/img/" + base::utils::sha256(key).substr(0, 16) + ".png";
  const std::string bare = "assets/img/" + base::utils::sha256("2023/0101/noext").substr(0, 16);
  // Two nodes share a key, the first with a size and the second without; the third key has no
  // extension.
  json nodes = json::array(
      {{{"type", "kivora-image"}, {"attrs", {{"storekey", key}, {"rw", 800}, {"rh", 600}}}},
       {{"type", "kivora-image"}, {"attrs", {{"storekey", key}}}},
       {{"type", "kivora-image"}, {"attrs", {{"storekey", "2023/0101/noext"}}}}});
  for (RenderFormat format : {RenderFormat::Html, RenderFormat::Markdown}) {
    // A fresh context for each format, so jobs queued in one pass cannot satisfy the check of the
    // next.
    RenderContext ctx = context(format);
    // With out_dir set the context counts as an export, so addresses become asset paths behind the
    // CDN prefix.
    ctx.out_dir = "/tmp/export";
    ctx.assets_cdn_prefix = "https://cdn.example/";
    std::string out = render_with(ctx, nodes);
    if (format == RenderFormat::Markdown) {
      EXPECT_EQ(out, "\n\n![](https://cdn.example/" + asset + ")\n\n\n\n![](https://cdn.example/" +
                         asset + ")\n\n\n\n![](https://cdn.example/" + bare + ")\n\n");
    } else {
      EXPECT_NE(out.find("data-src=\"https:&#x2F;&#x2F;cdn.example&#x2F;assets&#x2F;img&#x2F;"),
                std::string::npos);
    }
    // One job per asset: the later image of the same key replaces the earlier job.
    EXPECT_EQ(ctx.image_download_jobs, (std::map<std::string, std::string>{
                                           {asset, kFileMd + key + "?thumbnail=p1280"},
                                           {bare, kFileMd + "2023/0101/noext?thumbnail=p1280"}}));
  }
}

TEST(ImageRenderer, AStoreFailureEndsTheRender) {
  for (RenderFormat format : {RenderFormat::Html, RenderFormat::Markdown}) {
    RenderContext ctx = context(format);
    // Only access_url is replaced, so the key still passes the store's acceptable test and the
    // failure comes from making the URL.
    ctx.file_urls.access_url = [](std::string_view, std::string_view,
                                  std::optional<uint32_t>) -> base::Result<std::string> {
      return base::Error("parse file access_url failed");
    };
    // HTML must report this too: it passes over the missing-source error alone.
    EXPECT_EQ(render_with(ctx, image({{"storekey", "k"}})), "error: parse file access_url failed");
  }
}

json formula(json attrs) { return json::array({{{"type", "kivora-katex"}, {"attrs", attrs}}}); }

TEST(FormulaRenderer, BothFormats) {
  // HTML trims and escapes the expression, while Markdown writes it as it stands, spaces included.
  // Two spaces therefore vanish from HTML but keep their fence in Markdown; a missing or non-text
  // expr reads as empty and gives nothing in both.
  check({
      {"formula", formula({{"expr", " a<b/c "}}),
       "<div class=\"block-formula invisible\">a&lt;b&#x2F;c</div>",
       "\n\n```formula\n a<b/c \n```\n\n"},
      {"spaces only", formula({{"expr", "  "}}), "", "\n\n```formula\n  \n```\n\n"},
      {"no expr", formula(json::object()), "", ""},
      {"expr not text", formula({{"expr", 3}}), "", ""},
  });
}

TEST(FormulaRenderer, MarkdownExportsQueueOnePicturePerFormula) {
  RenderContext ctx = context(RenderFormat::Markdown);
  ctx.out_dir = "/tmp/export";
  // Index 0 takes the bare node out of the one-element array, so that both formulas lie side by
  // side in a single list.
  json nodes = json::array({formula({{"expr", "x^2"}})[0], formula({{"expr", "x^2"}})[0]});
  const std::string path = "assets/formula/" + base::utils::sha256("x^2").substr(0, 16) + ".png";
  EXPECT_EQ(render_with(ctx, nodes), "\n\n![](" + path + ")\n\n\n\n![](" + path + ")\n\n");
  EXPECT_EQ(ctx.katex_img_jobs, (std::map<std::string, std::string>{{path, "x^2"}}));
  EXPECT_EQ(roro_vor::note::block::render::nodes::kivora_katex::katex_file_name("x^2"),
            base::utils::sha256("x^2").substr(0, 16) + ".png");
}

// title is JSON rather than a string so that a case can pass a wrong type, as the number 3 below.
json note_link(json itemid, json title = "T") {
  return json::array(
      {{{"type", "kivora_item"}, {"attrs", {{"itemid", itemid}, {"title", title}}}}});
}

// A two-page book whose front page is first. An empty refer gives a chain of the current note
// alone, while nullopt makes a public link to a note outside the book fail.
Setup book(bool for_public, std::optional<std::string> refer,
           std::optional<std::string> current = "n") {
  // Captures by value, because the Setup runs after book has returned and its parameters are gone.
  return [=](RenderContext& ctx) {
    ctx.for_public = for_public;
    ctx.refer = refer;
    ctx.current_note_id = current;
    ctx.nav_ids = {"first", "second"};
  };
}

TEST(NoteLinkRenderer, PrivatePublicAndExport) {
  check({{"private", note_link("x", "a<b"), "<a href=\"x.html\">a&lt;b</a>", "[a<b](a<b.md)"},
         {"first page", note_link("first"), "<a href=\"index.html\">T</a>", "[T](T.md)"}},
        book(false, std::nullopt));
  check({{"first page", note_link("first"), "<a href=\"index.html\">T</a>", "[T](T.md)"},
         {"in the book", note_link("second"), "<a href=\"second.html\">T</a>", "[T](T.md)"},
         {"outside the book", note_link("x"), "<a href=\"x.html?refer=n\">T</a>", "[T](T.md)"}},
        book(true, ""));
  check({{"chain", note_link("x"), "<a href=\"x.html?refer=a%2Cb%2Cn\">T</a>", "[T](T.md)"}},
        book(true, "a,b"));
  // Markdown links by title and never builds a chain, so it succeeds where HTML fails for want of
  // a current note.
  check({{"no current note", note_link("x"), "error: 缺少记录ID", "[T](T.md)"},
         {"in the book needs none", note_link("second"), "<a href=\"second.html\">T</a>",
          "[T](T.md)"}},
        book(true, "", std::nullopt));
  check({{"no referrer", note_link("x"), "error: 缺少访问上下文", "[T](T.md)"}},
        book(true, std::nullopt));
  // refer is left unset, which fails a public page in the case above; the export succeeds because
  // it never asks for the chain.
  check({{"exports never carry a query", note_link("x"), "<a href=\"x.html\">T</a>", "[T](T.md)"}},
        [](RenderContext& ctx) {
          book(true, std::nullopt)(ctx);
          ctx.out_dir = "/tmp/export";
        });
  check({{"bad attributes", note_link("x", 3),
          "error: deserialize kivora item attr model failed: deserialize block attr model failed: "
          "invalid type: an integer, expected a string for `title`",
          "error: deserialize kivora item attr model failed: deserialize block attr model failed: "
          "invalid type: an integer, expected a string for `title`"}});
}

TEST(NoteLinkRenderer, HostileIdsAreEncoded) {
  // The id and the referrer are encoded separately, so the ? and = joining them stay literal.
  // Letters, digits, _ and - pass unchanged, as in Ab_9-z; quotes, colons, brackets and spaces
  // become percent codes. Markdown shows none of this, because it uses the title.
  check({{"javascript id", note_link("javascript:alert(1)"),
          "<a href=\"javascript%3Aalert%281%29.html?refer=%22%3E%3Cscript%3E%2Cn\">T</a>",
          "[T](T.md)"},
         {"quote in an id", note_link("\" onclick=\"x"),
          "<a href=\"%22%20onclick%3D%22x.html?refer=%22%3E%3Cscript%3E%2Cn\">T</a>", "[T](T.md)"},
         {"hostile referrer", note_link("x"),
          "<a href=\"x.html?refer=%22%3E%3Cscript%3E%2Cn\">T</a>", "[T](T.md)"},
         {"ordinary id", note_link("Ab_9-z"),
          "<a href=\"Ab_9-z.html?refer=%22%3E%3Cscript%3E%2Cn\">T</a>", "[T](T.md)"}},
        book(true, "\"><script>"));
}

TEST(NoteLinkRenderer, ExportChainsComeFromTheLinkSet) {
  RenderContext ctx = context(RenderFormat::Html);
  ctx.for_public = true;
  ctx.current_note_id = "c";
  // a is added before c because add refuses a referrer the set does not hold.
  ASSERT_TRUE(ctx.inner_link_set.add({"a"}, "").ok());
  ASSERT_TRUE(ctx.inner_link_set.add({"c"}, "a").ok());
  // This test sets no refer; the chain a,c is what the link set gives for c, with its comma
  // encoded as %2C. It sets no out_dir either, since an export link would carry no query.
  EXPECT_EQ(render_with(ctx, note_link("x")), "<a href=\"x.html?refer=a%2Cc\">T</a>");
}

}  // namespace
