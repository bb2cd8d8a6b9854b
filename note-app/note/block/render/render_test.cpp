/*
 * These tests pin down what rendering note nodes gives as HTML and as Markdown, and how the render
 * context behaves. The table tests build nodes as JSON and pass them to the fixture, which parses,
 * renders and compares each case in both formats. The depth test builds nodes directly, so it
 * exercises the renderer without the JSON parser. The rest check context defaults, taking the
 * output, the refer chain, and which renderer is kept when two share a name.
 */
#include "note-app/note/block/render/render.hpp"

#include <gtest/gtest.h>

#include "note-app/note/block/render/testing/render_fixture.hpp"

namespace {

using nlohmann::json;
namespace r = roro_vor::note::block::render::render;
using r::RenderContext;
using r::RenderFormat;

// An empty `marks` adds no key at all, so a plain text node holds just its type and text.
json text(std::string t, json marks = json::array()) {
  json n = {{"type", "text"}, {"text", std::move(t)}};
  if (!marks.empty()) n["marks"] = std::move(marks);
  return n;
}
json node(std::string type, json content, json attrs = json::object()) {
  json n = {{"type", std::move(type)}, {"content", std::move(content)}};
  if (!attrs.empty()) n["attrs"] = std::move(attrs);
  return n;
}
// Both inner pairs start with a string, so the braces make a JSON object and not an array. Unlike
// in node(), attrs is written even when empty.
json mark(std::string type, json attrs = json::object()) {
  return {{"type", std::move(type)}, {"attrs", std::move(attrs)}};
}

using roro_vor::note::block::render::testing::Case;

// The fixture gives every case and format its own context, with for_public off and "n" as the
// current note, so no case depends on what an earlier one left behind.
void check(const std::vector<Case>& cases) {
  roro_vor::note::block::render::testing::check_both(cases);
}

TEST(RenderWalk, NodesTextAndMarks) {
  // Expected strings are the HTML, then the Markdown. Marks nest: bold then italic opens `**` and
  // `*`, and closes `*` and `**`, which gives `***t***`. A node or mark type with no renderer adds
  // no markup of its own but keeps what it holds, as "table", "glow" and "superscript" show; the
  // last differs from "supscript", which does give `<sup>`.
  check({
      {"nothing", json::array(), "", ""},
      {"escaped text", json::array({node("paragraph", {text("a<b")})}), "<p>a&lt;b</p>", "a<b\n\n"},
      {"all six escapes", json::array({node("paragraph", {text(R"(& < > " ' /)")})}),
       "<p>&amp; &lt; &gt; &quot; &#x27; &#x2F;</p>", "& < > \" ' /\n\n"},
      {"content wins over text",
       json::array({{{"type", "paragraph"}, {"text", "no"}, {"content", {text("yes")}}}}),
       "<p>yes</p>", "yes\n\n"},
      {"unknown node writes its body",
       json::array({node("table", {node("paragraph", {text("x")})})}), "<p>x</p>", "x\n\n"},
      {"unknown mark writes the text", json::array({text("t", {mark("glow")})}), "t", "t"},
      {"marks open in order and close in reverse",
       json::array({text("t", {mark("bold"), mark("italic")})}), "<strong><em>t</em></strong>",
       "***t***"},
      {"the other common marks",
       json::array({text("a", {mark("strike")}), text("b", {mark("code")}),
                    text("c", {mark("subscript")}), text("d", {mark("supscript")}),
                    text("e", {mark("underline")}), text("f", {mark("superscript")})}),
       "<strike>a</strike><code>b</code><sub>c</sub><sup>d</sup><u>e</u>f",
       "~~a~~`b`<sub>c</sub><sup>d</sup><u>e</u>f"},
      {"code block", json::array({node("code_block", {text("x")})}), "<pre><code>x</code></pre>",
       "```\nx\n```\n\n"},
      {"self-closing breaks",
       json::array({{{"type", "hard_break"}}, {{"type", "horizontal_rule"}}}), "<br /><hr />",
       " \n---\n\n"},
      {"blockquote, doc and block wrapper",
       json::array({node(
           "doc", {node("kivora_block", {node("blockquote", {node("paragraph", {text("q")})})})})}),
       "<div><blockquote><p>q</p></blockquote></div>", "> q\n\n\n\n"},
      {"ul ol li",
       json::array({node("ul", {node("li", {text("a")})}), node("ol", {node("li", {text("b")})})}),
       "<ul><li>a</li></ul><ol><li>b</li></ol>", "* a\n\n* b\n\n"},
  });
}

// Notes are shown publicly on the API's origin: whatever a note supplies stays inert.
TEST(RenderWalk, AttacksStayInert) {
  // A refused attribute disappears while its element stays, so a refused src leaves `<img />`. In
  // the first case the kept attributes come out sorted by name because a JSON object keeps its
  // keys sorted. The hidden href loses its leading space and control character and its inner tab
  // before the scheme is compared without regard to case. In `../p:q.html#s` the colon follows a
  // slash, so it names no scheme and the href is kept.
  check({
      {"event handlers and odd names are not written",
       json::array({{{"type", "img"},
                     {"attrs",
                      {{"src", "x.png"},
                       {"onerror", "alert(1)"},
                       {"ONLOAD", "x"},
                       {"bad key", "1"},
                       {"1a", "x"},
                       {"a\"b", "x"},
                       {"data-x", "ok"},
                       {"xml:lang", "en"}}}}}),
       "<img data-x=\"ok\" src=\"x.png\" xml:lang=\"en\" />", "![](x.png)\n\n"},
      {"javascript href",
       json::array({text("t", {mark("link", {{"href", "javascript:alert(1)"}})})}),
       "<a target=\"_blank\">t</a>", "[t](javascript:alert(1))"},
      {"hidden javascript href",
       json::array({text("t", {mark("link", {{"href", " \x01JaVa\tScRiPt:alert(1)"}})})}),
       "<a target=\"_blank\">t</a>", "[t]( \x01JaVa\tScRiPt:alert(1))"},
      {"data href", json::array({text("t", {mark("link", {{"href", "data:text/html,x"}})})}),
       "<a target=\"_blank\">t</a>", "[t](data:text/html,x)"},
      {"ordinary hrefs",
       json::array({text("a", {mark("link", {{"href", "https://e.com/a?b=1&c"}})}),
                    text("b", {mark("link", {{"href", "mailto:x@y"}})}),
                    text("c", {mark("link", {{"href", "../p:q.html#s"}})}),
                    text("d", {mark("link", {{"href", "HTTP://E.COM"}})})}),
       "<a href=\"https:&#x2F;&#x2F;e.com&#x2F;a?b=1&amp;c\" target=\"_blank\">a</a>"
       "<a href=\"mailto:x@y\" target=\"_blank\">b</a>"
       "<a href=\"..&#x2F;p:q.html#s\" target=\"_blank\">c</a>"
       "<a href=\"HTTP:&#x2F;&#x2F;E.COM\" target=\"_blank\">d</a>",
       "[a](https://e.com/a?b=1&c)[b](mailto:x@y)[c](../p:q.html#s)[d](HTTP://E.COM)"},
      {"image sources",
       json::array({{{"type", "img"}, {"attrs", {{"src", "javascript:alert(1)"}}}},
                    {{"type", "img"}, {"attrs", {{"src", "data:image/png;base64,AA"}}}},
                    {{"type", "img"}, {"attrs", {{"src", "data:text/html,x"}}}}}),
       "<img /><img src=\"data:image&#x2F;png;base64,AA\" /><img />",
       "![](javascript:alert(1))\n\n![](data:image/png;base64,AA)\n\n![](data:text/html,x)\n\n"},
      {"a quote in a value",
       json::array({text("t", {mark("css", {{"name", "a\" onmouseover=\"x"}})})}),
       "<span class=\"a&quot; onmouseover=&quot;x\">t</span>", "t"},
  });
}

// A tree of `levels` nested blockquotes around a text.
roro_vor::note::block::render::block::BlockNode deep_tree(int levels) {
  // The text itself counts as one level: 128 gives 127 blockquotes around "x", and 1 gives the
  // bare text.
  roro_vor::note::block::render::block::BlockNode n{"text", {}, {}, std::nullopt, "x"};
  for (int i = 1; i < levels; ++i) {
    // The content must start as an engaged, empty vector, because the push_back below goes through
    // the optional.
    roro_vor::note::block::render::block::BlockNode parent{
        "blockquote", {}, {}, std::vector<decltype(n)>{}, std::nullopt};
    parent.content->push_back(std::move(n));
    // The moved-from node is given the new parent, so the tree grows outwards by one blockquote in
    // each pass.
    n = std::move(parent);
  }
  return n;
}

TEST(RenderWalk, DepthIsBounded) {
  auto render = r::Render::make();
  // 128 levels are the deepest that render and 129 the first that fail, so the pair fixes the
  // exact limit. 5000 shows that a far deeper tree also ends in an error result.
  for (int levels : {128, 129, 5000}) {
    auto ctx = roro_vor::note::block::render::testing::context(RenderFormat::Html);
    std::vector<roro_vor::note::block::render::block::BlockNode> list;
    // Moved in, since a braced list would copy the whole tree.
    list.push_back(deep_tree(levels));
    auto st = render.render(ctx, list);
    if (levels == 128) {
      EXPECT_TRUE(st.ok());
      // After a successful render the path is empty again: each node entered has also been left.
      EXPECT_TRUE(ctx.node_path.empty());
    } else {
      ASSERT_FALSE(st.ok()) << levels;
      EXPECT_EQ(st.error().message(), "deserialize BlockNode failed");
    }
  }
}

TEST(RenderContextTest, BuilderDefaults) {
  RenderContext ctx = RenderContext::builder("z").build();
  EXPECT_EQ(ctx.zone_id, "z");
  EXPECT_EQ(ctx.format, RenderFormat::Html);
  EXPECT_TRUE(ctx.for_public);
  EXPECT_FALSE(ctx.is_extract_assets());
  EXPECT_GE(ctx.out_buf.capacity(), r::kOutBufReserve);
  EXPECT_TRUE(ctx.inner_link_set.is_empty());
  EXPECT_EQ(ctx.refer, std::nullopt);
  EXPECT_EQ(r::parse_format("Markdown"), RenderFormat::Markdown);
  // Format names match exactly, capital included: "Html" is the written form, and "html" gives no
  // format.
  EXPECT_EQ(r::parse_format("html"), std::nullopt);
  EXPECT_EQ(r::format_name(RenderFormat::Html), "Html");
}

TEST(RenderContextTest, TakeOutputEmptiesAndChecksUtf8) {
  RenderContext ctx = RenderContext::builder("z").build();
  ctx.out_buf = "abc";
  EXPECT_EQ(*ctx.take_output(), "abc");
  // The first call took the text away, so the second finds nothing; the buffer still has its
  // reserve for the next render.
  EXPECT_EQ(*ctx.take_output(), "");
  EXPECT_GE(ctx.out_buf.capacity(), r::kOutBufReserve);
  // The byte 0xFF cannot occur in UTF-8, so the output must be refused.
  ctx.out_buf = "\xff";
  auto bad = ctx.take_output();
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message(), "export render result failed");
}

TEST(RenderContextTest, MadeRefer) {
  struct ReferCase {
    std::optional<std::string> current;
    std::optional<std::string> refer;
    std::string expected;
  };
  // A missing refer is an error but an empty one is not: it gives the current note alone. Empty
  // entries are dropped, so ",,a" with note "n" becomes "a,n".
  const ReferCase cases[] = {
      {std::nullopt, "a", "error: 缺少记录ID"},
      {"n", std::nullopt, "error: 缺少访问上下文"},
      {"n", "", "n"},
      {"n", ",,a", "a,n"},
      {"n", "a,b", "a,b,n"},
  };
  for (const ReferCase& c : cases) {
    RenderContext ctx =
        RenderContext::builder("z").current_note_id(c.current).refer(c.refer).build();
    auto got = ctx.made_refer();
    EXPECT_EQ(got.ok() ? *got : "error: " + got.error().one_line(), c.expected);
  }
  // With no refer set, the chain comes from the link set: "a" is added under no parent and "c"
  // under "a", so for current note "c" the result is "a,c".
  roro_vor::note::block::render::link_set::InnerLinkSet set;
  ASSERT_TRUE(set.add({"a"}, "").ok());
  ASSERT_TRUE(set.add({"c"}, "a").ok());
  RenderContext ctx = RenderContext::builder("z").current_note_id("c").inner_link_set(set).build();
  EXPECT_EQ(*ctx.made_refer(), "a,c");
}

TEST(Registry, ALaterRendererOfANameWins) {
  // Filled by push_back because a unique_ptr cannot be copied out of an initializer list.
  r::Renders list;
  list.push_back(
      std::make_unique<r::CommonBlockRender>(r::BlockRenderMeta{"p", {"1", ""}, {"a"}, false}));
  list.push_back(
      std::make_unique<r::CommonBlockRender>(r::BlockRenderMeta{"p", {"2", ""}, {"b"}, false}));
  auto map = r::Render::build_renders(std::move(list));
  ASSERT_EQ(map.size(), 1u);
  EXPECT_EQ(map.at("p")->get_md_tags().first, "2");
}

}  // namespace
