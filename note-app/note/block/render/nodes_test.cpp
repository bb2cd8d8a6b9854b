/*
 * Checks node and mark rendering, and the regrouping of flat list items, against exact output
 * strings. The renderer tests are tables of node arrays with the expected HTML and Markdown side
 * by side. The regrouping tests describe a run as short items, from which a helper builds both the
 * document body and the nodes, regroups them and renders the result to HTML. The last test skips
 * rendering and looks at the regrouped nodes and the error directly.
 */
#include "note-app/note/block/render/nodes.hpp"

#include <gtest/gtest.h>

#include "note-app/note/block/render/nodes/list_item_flat.hpp"
#include "note-app/note/block/render/testing/render_fixture.hpp"

namespace {

using nlohmann::json;
namespace r = roro_vor::note::block::render::render;
namespace lif = roro_vor::note::block::render::nodes::list_item_flat;
using r::RenderFormat;
using roro_vor::note::block::render::block::BlockNode;
using roro_vor::note::doc::BodyModel;

json text(std::string t, json marks = json::array()) {
  json n = {{"type", "text"}, {"text", std::move(t)}};
  // The marks key is left out when there are none, so plain text nodes carry only type and text.
  if (!marks.empty()) n["marks"] = std::move(marks);
  return n;
}

using roro_vor::note::block::render::testing::Case;

void check(const std::vector<Case>& cases) {
  roro_vor::note::block::render::testing::check_both(cases);
}

// A null argument leaves the attrs key out altogether, which is a different input from attrs whose
// level is null.
json heading(json attrs) {
  json n = {{"type", "heading"}, {"content", {text("t")}}};
  if (!attrs.is_null()) n["attrs"] = std::move(attrs);
  return json::array({n});
}

// Numbers are held between 1 and 7: 0 and -2 give h1, 9 gives h7 and seven hash signs. A level
// that is a string, a fraction or null falls back to 1. Without attrs the HTML has no heading tag
// at all, while the Markdown still starts with one hash sign.
TEST(NodeRenderers, Headings) {
  check({
      {"level 0", heading({{"level", 0}}), "<h1>t</h1>", "# t\n\n"},
      {"level 3", heading({{"level", 3}}), "<h3>t</h3>", "### t\n\n"},
      {"level 9 is h7", heading({{"level", 9}}), "<h7>t</h7>", "####### t\n\n"},
      {"level as a string", heading({{"level", "2"}}), "<h1>t</h1>", "# t\n\n"},
      {"negative level", heading({{"level", -2}}), "<h1>t</h1>", "# t\n\n"},
      {"fractional level", heading({{"level", 2.5}}), "<h1>t</h1>", "# t\n\n"},
      {"level null", heading({{"level", nullptr}}), "<h1>t</h1>", "# t\n\n"},
      {"no level", heading(nullptr), "t", "# t\n\n"},
  });
}

// Null and array attributes are dropped from an img, while booleans and numbers are written as
// text. The title is escaped in HTML but goes unescaped into the Markdown brackets. The flat items
// are rendered here without regrouping, so each stands in a list of its own that carries its
// indent; 18446744073709551615 does not fit a signed 64-bit integer and is expected as 0.
TEST(NodeRenderers, ImagesAndFlatItemsWhereTheyStand) {
  check({
      {"img keeps its attributes in key order",
       json::array({{{"type", "img"}, {"attrs", {{"width", 30}, {"src", "x.png"}}}}}),
       "<img src=\"x.png\" width=\"30\" />", "![](x.png)\n\n"},
      {"img with title and odd values",
       json::array({{{"type", "img"},
                     {"attrs",
                      {{"src", "x.png"},
                       {"title", "a<b"},
                       {"alt", nullptr},
                       {"data-l", json::array()},
                       {"data-b", true},
                       {"data-f", 1.5}}}}}),
       "<img data-b=\"true\" data-f=\"1.5\" src=\"x.png\" title=\"a&lt;b\" />",
       "![a<b](x.png)\n\n"},
      {"img without src", json::array({{{"type", "img"}}}), "<img />", "![]()\n\n"},
      {"ordered flat item",
       json::array({{{"type", "list_item_flat"},
                     {"attrs", {{"type", "1"}, {"indent", 2}}},
                     {"content", {text("a")}}}}),
       "<ol data-indent=\"2\"><li>a</li></ol>", "1. a\n"},
      {"the number 1 is not ordered; a fractional indent is 0",
       json::array({{{"type", "list_item_flat"},
                     {"attrs", {{"type", 1}, {"indent", 1.5}}},
                     {"content", {text("a")}}}}),
       "<ul data-indent=\"0\"><li>a</li></ul>", "* a\n"},
      {"indent past the signed range",
       json::array({{{"type", "list_item_flat"},
                     {"attrs", {{"indent", 18446744073709551615ull}}},
                     {"content", {text("a")}}}}),
       "<ul data-indent=\"0\"><li>a</li></ul>", "* a\n"},
  });
}

json link(json attrs) { return json::array({text("t", {{{"type", "link"}, {"attrs", attrs}}})}); }

// In Markdown a missing href leaves the bare text, but an href that is present and not a string
// gives a link with an empty target. In HTML the number 5 becomes the text 5 and null drops the
// attribute. The bold link fixes the nesting: the first mark in the list is the outermost.
TEST(MarkRenderers, LinksAndCss) {
  check({
      {"link", link({{"href", "x.html"}}), "<a href=\"x.html\" target=\"_blank\">t</a>",
       "[t](x.html)"},
      {"link without href", link(json::object()), "<a target=\"_blank\">t</a>", "t"},
      {"link with a number href", link({{"href", 5}}), "<a href=\"5\" target=\"_blank\">t</a>",
       "[t]()"},
      {"link href null", link({{"href", nullptr}}), "<a target=\"_blank\">t</a>", "[t]()"},
      {"css", json::array({text("t", {{{"type", "css"}, {"attrs", {{"name", "red"}}}}})}),
       "<span class=\"red\">t</span>", "t"},
      {"css without name", json::array({text("t", {{{"type", "css"}}})}), "<span>t</span>", "t"},
      {"bold link",
       json::array(
           {text("hi", {{{"type", "bold"}}, {{"type", "link"}, {"attrs", {{"href", "u"}}}}})}),
       "<strong><a href=\"u\" target=\"_blank\">hi</a></strong>", "**[hi](u)**"},
  });
}

// ---- regrouping of flat list items ----------------------------------------------------

struct Item {
  // Serves as the node's bid and as its text, so the expected HTML shows where each item went.
  const char* id;
  int indent;  // -1: no indent in the body
  bool ordered;
};

// Flat items a, b, ... (their text is their id) with their indents in the body; a
// paragraph where the id is "|".
std::string regrouped(const std::vector<Item>& items) {
  json body = json::array();
  json nodes = json::array();
  for (const Item& it : items) {
    if (std::string(it.id) == "|") {
      nodes.push_back({{"type", "paragraph"}, {"content", {text("p")}}});
      continue;
    }
    // The body refers to the block as a@1 while the node's bid is plain a; the nested results
    // expected below rely on the two being matched.
    json ref = {{"bid", std::string(it.id) + "@1"}};
    if (it.indent >= 0) ref["indent"] = it.indent;
    body.push_back(ref);
    json attrs = {{"bid", it.id}};
    if (it.ordered) attrs["type"] = "1";
    nodes.push_back({{"type", "list_item_flat"}, {"attrs", attrs}, {"content", {text(it.id)}}});
  }
  auto model = BodyModel::try_from(json{{"body", body}});
  // Failures come back as text, so a broken case shows its message in the comparison instead of
  // stopping the test program.
  if (!model.ok()) return "error: " + model.error().one_line();
  std::vector<BlockNode> list;
  for (const json& n : nodes) list.push_back(*BlockNode::try_from(n));
  auto grouped = lif::to_bulleted_list(*model, std::move(list));
  if (!grouped.ok()) return "error: " + grouped.error().one_line();
  auto ctx = roro_vor::note::block::render::testing::context(RenderFormat::Html);
  auto st = r::Render::make().render(ctx, *grouped);
  if (!st.ok()) return "error: " + st.error().one_line();
  return *ctx.take_output();
}

struct ListCase {
  const char* name;
  std::vector<Item> items;
  std::string html;
};

// Levels are relative to the run's first item: with indents 2, 3, 2 the items at 2 form the top
// list and the one at 3 nests under the first. Kinds are grouped only while adjacent, so ordered,
// unordered, ordered children stay three lists in their order.
TEST(FlatListRegrouping, WellFormedRuns) {
  const ListCase cases[] = {
      {"0,1,1,0",
       {{"a", 0, false}, {"b", 1, false}, {"c", 1, false}, {"d", 0, false}},
       "<ul><li>a<ul><li>b</li><li>c</li></ul></li><li>d</li></ul>"},
      {"0,0 with the second ordered",
       {{"a", 0, false}, {"b", 0, true}},
       "<ul><li>a</li></ul><ol><li>b</li></ol>"},
      {"no indents", {{"a", -1, false}, {"b", -1, false}}, "<ul><li>a</li><li>b</li></ul>"},
      {"a paragraph splits a run",
       {{"a", 0, false}, {"|", 0, false}, {"b", 0, false}},
       "<ul><li>a</li></ul><p>p</p><ul><li>b</li></ul>"},
      {"mixed kinds one level down",
       {{"a", 0, false}, {"b", 1, true}, {"c", 1, false}, {"d", 1, true}},
       "<ul><li>a<ol><li>b</li></ol><ul><li>c</li></ul><ol><li>d</li></ol></li></ul>"},
      {"ordered run",
       {{"a", 0, true}, {"b", 1, true}, {"c", 0, true}},
       "<ol><li>a<ol><li>b</li></ol></li><li>c</li></ol>"},
      {"run starting deeper",
       {{"a", 2, false}, {"b", 3, false}, {"c", 2, false}},
       "<ul><li>a<ul><li>b</li></ul></li><li>c</li></ul>"},
  };
  for (const ListCase& c : cases) EXPECT_EQ(regrouped(c.items), c.html) << c.name;
}

// Nesting follows the steps between items, not the size of the indent: 0, 3 gives one inner list,
// not three. With 0, 2, 1, 2 the first inner run holds only b; c then starts a second run that
// takes d as its child, and both runs join into a single list under a.
TEST(FlatListRegrouping, IrregularRunsKeepEveryItem) {
  const ListCase cases[] = {
      {"1,0", {{"a", 1, false}, {"b", 0, false}}, "<ul><li>a</li><li>b</li></ul>"},
      {"0,2,1",
       {{"a", 0, false}, {"b", 2, false}, {"c", 1, false}},
       "<ul><li>a<ul><li>b</li><li>c</li></ul></li></ul>"},
      {"0,2,1,2",
       {{"a", 0, false}, {"b", 2, false}, {"c", 1, false}, {"d", 2, false}},
       "<ul><li>a<ul><li>b</li><li>c<ul><li>d</li></ul></li></ul></li></ul>"},
      {"2,1,0,1",
       {{"a", 2, false}, {"b", 1, false}, {"c", 0, false}, {"d", 1, false}},
       "<ul><li>a</li><li>b</li><li>c<ul><li>d</li></ul></li></ul>"},
      {"0,3", {{"a", 0, false}, {"b", 3, false}}, "<ul><li>a<ul><li>b</li></ul></li></ul>"},
  };
  for (const ListCase& c : cases) EXPECT_EQ(regrouped(c.items), c.html) << c.name;
}

TEST(FlatListRegrouping, ItemsWithoutABid) {
  BodyModel body;
  std::vector<BlockNode> list;
  // The bid is the number 3, which does not count as a string attribute, so this fails just as a
  // missing bid would.
  list.push_back(*BlockNode::try_from(json{{"type", "list_item_flat"}, {"attrs", {{"bid", 3}}}}));
  auto grouped = lif::to_bulleted_list(body, std::move(list));
  ASSERT_FALSE(grouped.ok());
  EXPECT_EQ(grouped.error().one_line(), "no bid attribute found for block");

  // A bid the body does not name is indent 0; the item's own text is kept.
  list.clear();
  // The default body lists no blocks, so the lookup for q finds nothing.
  list.push_back(*BlockNode::try_from(
      json{{"type", "list_item_flat"}, {"attrs", {{"bid", "q"}}}, {"text", "t"}}));
  auto kept = lif::to_bulleted_list(body, std::move(list));
  ASSERT_TRUE(kept.ok());
  ASSERT_EQ(kept->size(), 1u);
  EXPECT_EQ(kept->at(0).type, "ul");
  EXPECT_EQ(kept->at(0).content->at(0).text, "t");
  // Reading through the optional relies on try_into setting the content even when the item had
  // none.
  EXPECT_TRUE(kept->at(0).content->at(0).content->empty());
}

}  // namespace
