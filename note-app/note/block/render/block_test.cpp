/*
 * Pins down how block nodes, their attributes, note links and document bodies are read from JSON.
 * Most tests parse small literals; the tables pair a text with whether it must be readable, and
 * the remaining checks look at the values, messages or order that come out. No database is
 * involved.
 */
#include "note-app/note/block/render/block.hpp"

#include <gtest/gtest.h>

#include "note-app/note/doc/body.hpp"

namespace {

using nlohmann::json;
using roro_vor::note::block::render::attr::Attr;
using roro_vor::note::block::render::attr::AttrModel;
using roro_vor::note::block::render::block::BlockNode;
using roro_vor::note::doc::BodyModel;

// A node nested `levels` deep through `content` (the root is level 1).
// Parsed from text: building it by nesting json values would copy it recursively.
json nested(size_t levels) {
  std::string text;
  // Opens one blockquote fewer than `levels`, as the text node is the last level: 3 gives two
  // blockquotes around one text.
  for (size_t i = 1; i < levels; ++i) text += R"({"type":"blockquote","content":[)";
  text += R"({"type":"text","text":"x"})";
  for (size_t i = 1; i < levels; ++i) text += "]}";
  return json::parse(text);
}

// Covers absent, null and wrongly typed members in both forms. In the array form, trailing members
// may be left out, but a sixth element is refused. The nameless mark shows that marks obey the
// same rules as nodes.
TEST(BlockNodeRead, MembersAndTheirNullRules) {
  struct Case {
    const char* json_text;
    bool readable;
  };
  const Case cases[] = {
      {R"({"type":"paragraph"})", true},
      {R"({"type":"paragraph","attrs":null})", false},
      {R"({"type":"paragraph","marks":null})", false},
      {R"({"type":"paragraph","attrs":[]})", false},
      {R"({"type":"paragraph","content":null,"text":null})", true},
      {R"({"type":"paragraph","content":{}})", false},
      {R"({"type":"paragraph","text":5})", false},
      {R"({"attrs":{}})", false},
      {R"({"type":"text","marks":[{"attrs":{}}]})", false},
      {R"({"type":1})", false},
      {R"(["paragraph",{"a":1},[],null,"t"])", true},
      {R"(["paragraph"])", true},
      {R"(["paragraph",{},[],null,null,"extra"])", false},
      {R"("paragraph")", false},
  };
  for (const Case& c : cases) {
    auto node = BlockNode::try_from(json::parse(c.json_text));
    EXPECT_EQ(node.ok(), c.readable) << c.json_text;
    if (!node.ok()) {
      // The message is the same for every failure; what differs is the cause below it.
      EXPECT_EQ(node.error().message(), "deserialize BlockNode failed");
    }
  }
  auto bare = BlockNode::try_from(json::parse(R"({"type":"paragraph","content":null})"));
  ASSERT_TRUE(bare.ok());
  EXPECT_TRUE(bare->attrs.empty());
  EXPECT_TRUE(bare->marks.empty());
  EXPECT_FALSE(bare->content.has_value());
  EXPECT_FALSE(bare->text.has_value());
  // Null content above leaves no list, whereas [] must give a list that is present and empty.
  auto empty_content = BlockNode::try_from(json::parse(R"({"type":"p","content":[]})"));
  ASSERT_TRUE(empty_content.ok());
  ASSERT_TRUE(empty_content->content.has_value());
  EXPECT_TRUE(empty_content->content->empty());
}

TEST(BlockNodeRead, TheCauseSaysWhatWasWrong) {
  auto node = BlockNode::try_from(json::parse(R"({"type":"p","attrs":null})"));
  ASSERT_FALSE(node.ok());
  EXPECT_EQ(node.error().one_line(),
            "deserialize BlockNode failed: invalid type: null, expected a map for `attrs`");
}

// Checks both sides of the limit: 128 levels are read and 129 are refused.
TEST(BlockNodeRead, DepthIsBoundedAt128Levels) {
  EXPECT_TRUE(BlockNode::try_from(nested(128)).ok());
  auto deep = BlockNode::try_from(nested(129));
  ASSERT_FALSE(deep.ok());
  EXPECT_EQ(deep.error().one_line(),
            "deserialize BlockNode failed: node tree nested deeper than 128 levels");
  // A body that could nest tens of thousands deep stops without exhausting the stack.
  EXPECT_FALSE(BlockNode::try_from(nested(20000)).ok());
  // Marks inside marks count too.
  std::string marks;
  for (int i = 0; i < 20000; ++i) marks += R"({"type":"bold","marks":[)";
  marks += R"({"type":"bold"})";
  // Closes as many levels as were opened, so the text is valid JSON and only the depth can make
  // the read fail.
  for (int i = 0; i < 20000; ++i) marks += "]}";
  EXPECT_FALSE(BlockNode::try_from(json::parse(marks)).ok());
}

TEST(Attrs, KeyOrderAndValueString) {
  auto node = BlockNode::try_from(json::parse(R"({"type":"p","attrs":{"b":1,"a":"2","level":2}})"));
  ASSERT_TRUE(node.ok());
  std::vector<std::string> keys;
  for (const auto& [k, v] : node->attrs.entries()) keys.push_back(k);
  // The input names b before a; the map returns the keys sorted.
  EXPECT_EQ(keys, (std::vector<std::string>{"a", "b", "level"}));
  // The level is the number 2, which is not turned into text, while a holds the string "2".
  EXPECT_EQ(node->attrs.value_string("level"), "");
  EXPECT_EQ(node->attrs.value_string("a"), "2");
  EXPECT_EQ(node->attrs.value_string_maybe("b"), std::nullopt);
  EXPECT_EQ(node->attrs.value_string_maybe("missing"), std::nullopt);
  Attr target;
  target.insert("href", "old");
  // The number 1 replaces the string "old", and the missing key on the next line must not create
  // an entry.
  target.copy_from(node->attrs, "b", "href");
  target.copy_from(node->attrs, "missing", "other");
  EXPECT_EQ(*target.find("href"), json(1));
  EXPECT_FALSE(target.contains("other"));
}

// Extra attributes such as z are ignored. The bad cases are a missing title, a null title and a
// numeric itemid.
TEST(Attrs, LinkModelNeedsTwoStrings) {
  auto ok =
      AttrModel::try_from(Attr::from_object(json::parse(R"({"itemid":"x","title":"T","z":1})")));
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(ok->itemid, "x");
  EXPECT_EQ(ok->title, "T");
  for (const char* bad :
       {R"({"itemid":"x"})", R"({"itemid":"x","title":null})", R"({"itemid":1,"title":"t"})"}) {
    auto model = AttrModel::try_from(Attr::from_object(json::parse(bad)));
    ASSERT_FALSE(model.ok()) << bad;
    // Frame 0 is the outermost message and frame 1 its cause.
    EXPECT_EQ(model.error().frames().at(0).message, "deserialize kivora item attr model failed");
    EXPECT_EQ(model.error().frames().at(1).message, "deserialize block attr model failed");
  }
}

TEST(LinkWalk, CollectsItemIdsInPreOrderAndStopsAtABadLink) {
  json item_x = {{"type", "kivora_item"}, {"attrs", {{"itemid", "x"}, {"title", "X"}}}};
  json item_y = {{"type", "kivora_item"}, {"attrs", {{"itemid", "y"}, {"title", "Y"}}}};
  // This y sits in a mark, which the walk does not enter, so it must not show up among the links.
  json in_mark = {{"type", "text"}, {"text", "t"}, {"marks", json::array({item_y})}};
  json para = {
      {"type", "paragraph"},
      {"content", json::array({{{"type", "text"}, {"text", "a"}},
                               item_x,
                               {{"type", "blockquote"}, {"content", json::array({item_y})}},
                               in_mark,
                               item_x})}};
  std::vector<std::string> links;
  ASSERT_TRUE(BlockNode::try_from(para)->walk_node(links).ok());
  // The first x comes from the paragraph, y from inside the blockquote, and the second x from the
  // last child. Repeats are kept.
  EXPECT_EQ(links, (std::vector<std::string>{"x", "y", "x"}));

  json bad = {{"type", "doc"},
              {"content",
               json::array({item_x,
                            {{"type", "kivora_item"}, {"attrs", {{"itemid", "z"}, {"title", 3}}}},
                            item_y})}};
  links.clear();
  auto st = BlockNode::try_from(bad)->walk_node(links);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message(), "deserialize kivora item attr model failed");
  // x was added before the numeric title of z stopped the walk, and the y after it is never
  // reached.
  EXPECT_EQ(links, (std::vector<std::string>{"x"}));
}

TEST(LinkWalk, ATreeBuiltDeeperThanTheBoundFails) {
  BlockNode node{"text", {}, {}, std::nullopt, "x"};
  // Wraps the text node 200 times from the inside out, which makes 201 levels. try_from would
  // refuse such a tree, so it is built by hand to reach the limit of the walk itself.
  for (int i = 0; i < 200; ++i) {
    // The content starts as an empty list and not as nullopt, because the next line pushes into
    // it.
    BlockNode parent{"blockquote", {}, {}, std::vector<BlockNode>{}, std::nullopt};
    parent.content->push_back(std::move(node));
    node = std::move(parent);
  }
  std::vector<std::string> links;
  auto st = node.walk_node(links);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message(), "deserialize BlockNode failed");
}

// The version must be a whole number from 0 to 255 and may be absent but not null. Indent and
// collapse may be null, yet an indent of 256 or 1.5 is refused, and collapse does not accept 1 for
// true.
TEST(DocumentBody, ReadingRules) {
  struct Case {
    const char* json_text;
    bool readable;
  };
  const Case cases[] = {
      {R"({"body":[]})", true},
      {R"({"ver":0,"body":[]})", true},
      {R"({"ver":255,"body":[]})", true},
      {R"({"ver":null,"body":[]})", false},
      {R"({"ver":256,"body":[]})", false},
      {R"({"ver":-1,"body":[]})", false},
      {R"({"ver":1.0,"body":[]})", false},
      {R"({"ver":"1","body":[]})", false},
      {R"({"ver":1})", false},
      {R"({"body":[{"bid":"a@1","indent":null,"collapse":null}]})", true},
      {R"({"body":[{"bid":"a@1","indent":256}]})", false},
      {R"({"body":[{"bid":"a@1","indent":1.5}]})", false},
      {R"({"body":[{"bid":"a@1","collapse":1}]})", false},
      {R"({"body":[{"indent":1}]})", false},
      {R"([2,[["a@1",3,true]]])", true},
  };
  for (const Case& c : cases) {
    auto body = BodyModel::try_from(json::parse(c.json_text));
    EXPECT_EQ(body.ok(), c.readable) << c.json_text;
    if (!body.ok()) {
      EXPECT_EQ(body.error().message(), "deserialize BodyModel failed");
    }
  }
  auto body = BodyModel::try_from(json::parse(R"({"body":[{"bid":"a@1"}]})"));
  ASSERT_TRUE(body.ok());
  // A body without a version reads as version 1.
  EXPECT_EQ(body->ver, 1);
  EXPECT_EQ(body->body.at(0).indent, std::nullopt);
  EXPECT_EQ(body->body.at(0).collapse, std::nullopt);
  auto array_form = BodyModel::try_from(json::parse(R"([2,[["a@1",3,true]]])"));
  // In the array form, position alone says which member is meant: 2 is the version, and the inner
  // array holds bid, indent and collapse.
  EXPECT_EQ(array_form->ver, 2);
  EXPECT_EQ(array_form->body.at(0).indent, 3);
  EXPECT_EQ(array_form->body.at(0).collapse, true);
}

TEST(DocumentBody, IndentAndIds) {
  auto body = BodyModel::try_from(json::parse(
      R"({"body":[{"bid":"a@1","indent":2},{"bid":"a@2","indent":3},{"bid":"b@1"},{"bid":"c@1@2","indent":5},{"bid":"a@1"}]})"));
  ASSERT_TRUE(body.ok());
  // Two versions of a carry an indent, 2 and then 3; the first one counts.
  EXPECT_EQ(body->block_indent("a"), 2);
  EXPECT_EQ(body->block_indent("b"), 0);
  // The key c@1@2 has two separators and is not taken as a version of c. Its indent of 5 is found
  // under the empty id instead.
  EXPECT_EQ(body->block_indent("c"), 0);
  EXPECT_EQ(body->block_indent(""), 5);
  EXPECT_EQ(body->block_indent("missing"), 0);
  auto all = body->block_indents();
  for (std::string_view id : {"a", "b", "c", "", "missing"}) {
    // The map of all indents must agree with the single lookup; an id missing from the map counts
    // as 0.
    EXPECT_EQ(all.count(id) ? all.at(id) : 0, body->block_indent(id)) << id;
  }
  // Keys come back as written and in body order, including the repeated a@1 and the key with two
  // separators.
  EXPECT_EQ(body->block_ids(), (std::vector<std::string>{"a@1", "a@2", "b@1", "c@1@2", "a@1"}));
}

}  // namespace
