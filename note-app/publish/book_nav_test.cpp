/*
 * Parses small JSON trees and checks the reading order, neighbours, link assignment, written form
 * and refusals of the navigation tree. Valid trees written out as text go through one helper that
 * reports a parse failure, while refusals call the reader directly to look at its error. Ids and
 * missing neighbours are turned into short strings, so expectations can be literals set beside
 * their tree. Deep trees are generated in a loop, because the depth test needs more levels than
 * could sensibly be written out.
 */
#include "note-app/publish/book_nav.hpp"

#include <gtest/gtest.h>

namespace {

using roro_vor::publish::book_nav::BookNavNode;
using roro_vor::publish::book_nav::BookNavNodes;
using roro_vor::publish::book_nav::kMaxDepth;

// A tree that fails to parse marks the test as failed and yields an empty tree, so the remaining
// checks still run without reading an absent value.
BookNavNodes read(std::string_view text) {
  auto nav = BookNavNodes::from_json(nlohmann::json::parse(text));
  EXPECT_TRUE(nav.ok()) << nav.error().one_line();
  return nav.ok() ? std::move(nav).value() : BookNavNodes();
}

std::string id_of(const BookNavNode* node) { return node ? node->id : "-"; }

std::string joined(const std::vector<std::string>& ids) {
  std::string out;
  for (const auto& id : ids) out += (out.empty() ? "" : ",") + id;
  return out;
}

// Covers the forms of `children`: a filled list (A, B), absent (C), empty (D) and null (E).
constexpr std::string_view kNested = R"([
  {"id":"A","title":"a","children":[{"id":"B","title":"b","children":[{"id":"C","title":"c"}]}]},
  {"id":"D","title":"d","children":[]},
  {"id":"E","title":"e","children":null}])";

TEST(BookNavTest, WalksInPreOrderAcrossLevels) {
  auto nav = read(kNested);
  EXPECT_EQ(joined(nav.flat_ids()), "A,B,C,D,E");
  EXPECT_EQ(nav.flat_nodes().size(), 5u);
  EXPECT_EQ(read("[]").flat_ids().size(), 0u);
}

TEST(BookNavTest, NearestFollowsTheWalkAndFirstOccurrences) {
  struct Case {
    std::string_view tree;
    std::string_view id;
    std::string prev, next;
  };
  const Case cases[] = {
      {kNested, "A", "-", "B"},  // the first entry has no previous one
      {kNested, "B", "A", "C"},  // after a parent comes its first child
      {kNested, "C", "B", "D"},  // after a last child comes the next entry one level up
      {kNested, "E", "D", "-"},  // the last entry has no next one
      {kNested, "X", "-", "-"},  // not in the tree
      {R"([{"id":"A","title":"a"}])", "A", "-", "-"},
      {"[]", "A", "-", "-"},
      // Repeated ids resolve to their first entry.
      {R"([{"id":"A","title":"a1"},{"id":"B","title":"b"},{"id":"A","title":"a2"}])", "A", "-",
       "B"},
      {R"([{"id":"A","title":"a1"},{"id":"B","title":"b"},{"id":"A","title":"a2"}])", "B", "A",
       "A"},
  };
  for (const auto& c : cases) {
    auto nav = read(c.tree);
    auto [prev, next] = nav.nearest(c.id);
    EXPECT_EQ(id_of(prev), c.prev) << c.tree << " " << c.id;
    EXPECT_EQ(id_of(next), c.next) << c.tree << " " << c.id;
    // Both entries have the id A, so the title has to tell them apart; trees without "a1" have at
    // most one A and skip this.
    if (prev && c.prev == "A" && c.tree.find("a1") != std::string_view::npos) {
      EXPECT_EQ(prev->title, "a1") << "the first A";
    }
    if (next && c.next == "A" && c.tree.find("a1") != std::string_view::npos) {
      EXPECT_EQ(next->title, "a1") << "the first A";
    }
  }
}

TEST(BookNavTest, NodeFindsTheFirstEntryOfAnId) {
  // The repeated id sits below its namesake: the walk visits the parent first, so a1 wins over a2.
  auto nav = read(R"([{"id":"A","title":"a1","children":[{"id":"A","title":"a2"}]}])");
  ASSERT_NE(nav.node("A"), nullptr);
  EXPECT_EQ(nav.node("A")->title, "a1");
  EXPECT_EQ(nav.node("Z"), nullptr);
}

TEST(BookNavTest, UpdateUrlReplacesStoredLinksAndKeepsChildrenForms) {
  auto nav = read(R"([{"id":"A","title":"a","url":"old.html","children":[{"id":"A","title":"a2"}]},
                      {"id":"B","title":"b","children":[]},{"id":"C","title":"c"}])");
  // A occurs twice and both entries receive the same link, the outer one in place of old.html; C
  // has no link and ends as null.
  nav.update_url({{"A", "A.html"}, {"B", "B.html"}}, ".html");
  const auto out = nav.to_json();
  // The JSON library keeps object keys sorted, which puts `children` first and makes the dumped
  // text comparable.
  EXPECT_EQ(
      out.dump(),
      R"([{"children":[{"children":null,"id":"A","title":"a2","url":"A.html"}],"id":"A","title":"a","url":"A.html"},)"
      R"({"children":[],"id":"B","title":"b","url":"B.html"},)"
      R"({"children":null,"id":"C","title":"c","url":null}])");
}

TEST(BookNavTest, RefusesWhatIsNotATree) {
  for (std::string_view text :
       {"null", "{}", R"("x")", R"([{"id":"A"}])", R"([{"id":1,"title":"a"}])",
        R"([{"id":"A","title":"a","children":{}}])", R"([{"id":"A","title":"a","url":3}])",
        "[1]"}) {
    auto nav = BookNavNodes::from_json(nlohmann::json::parse(text));
    EXPECT_FALSE(nav.ok()) << text;
  }
  auto missing = BookNavNodes::from_json(nlohmann::json::parse(R"([{"id":"A"}])"));
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().one_line(), "missing field `title`");
  // Members of other names are ignored, "Children" included.
  auto other = read(R"([{"id":"A","title":"a","Children":[{"id":"B","title":"b"}],"x":1}])");
  EXPECT_EQ(joined(other.flat_ids()), "A");
}

// A tree nested `depth` levels deep, built without recursion.
nlohmann::json deep_tree(size_t depth) {
  nlohmann::json top = nlohmann::json::array();
  nlohmann::json* level = &top;
  for (size_t i = 0; i < depth; ++i) {
    level->push_back(
        {{"id", "n" + std::to_string(i)}, {"title", "t"}, {"children", nlohmann::json::array()}});
    // Moves into the list just created, so each level holds one entry and the innermost list stays
    // empty at level depth + 1.
    level = &(*level)[0]["children"];
  }
  return top;
}

TEST(BookNavTest, DepthIsBoundedWithoutRecursion) {
  auto ok = BookNavNodes::from_json(deep_tree(kMaxDepth));
  ASSERT_TRUE(ok.ok()) << ok.error().one_line();
  EXPECT_EQ(ok->flat_ids().size(), kMaxDepth);
  // Ids count from 0, so n127 is the entry at depth 128, and its parent n126 comes right before it
  // in the walk.
  EXPECT_EQ(id_of(ok->nearest("n127").first), "n126");
  auto deep = BookNavNodes::from_json(deep_tree(kMaxDepth + 1));
  ASSERT_FALSE(deep.ok());
  EXPECT_EQ(deep.error().one_line(), "navigation tree deeper than 128 levels");
  // A hostile tree far deeper than the stack would allow a recursive reader.
  EXPECT_FALSE(BookNavNodes::from_json(deep_tree(100000)).ok());
}

}  // namespace
