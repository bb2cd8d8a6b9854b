// The block store and the tags on every back end: what one request stores when an item
// fails, fetch order, zones.
#include "note-app/note/bin/store_suite/store_fixture.hpp"
#include "note-app/note/block/block.hpp"
#include "note-app/note_tag/tag.hpp"

namespace kiv_test {
namespace {

using roro_vor::note::block::block::Block;
using roro_vor::note::block::block::BlockItem;

BlockItem block(const std::string& id, int64_t create_at, nlohmann::json data = {{"type", "paragraph"}}) {
  BlockItem item;
  item.id = id;
  item.create_at = create_at;
  item.category = "kivx";
  item.data = std::move(data);
  return item;
}

class Blocks : public NoteStoreTest {
 protected:
  // One request's insert as the route runs it: one transaction that commits what was
  // stored before a failure, which it then returns.
  base::Status post(const std::string& zone, const std::vector<BlockItem>& items) {
    auto committed = database().with_transaction(
        [&](db::Executor& tx) -> base::Result<base::Status> { return Block(tx, zone).insert(items); });
    if (!committed.ok()) return std::move(committed).error();
    return *committed;
  }
  std::vector<std::string> fetched(const std::string& zone, const std::vector<std::string>& keys) {
    auto items = Block(database(), zone).fetch(keys);
    EXPECT_TRUE(items.ok()) << items.error().one_line();
    std::vector<std::string> out;
    if (items.ok()) {
      for (const auto& item : *items) out.push_back(item.id_key());
    }
    return out;
  }
};

TEST_P(Blocks, AKeyGivenTwiceFailsOnThePrimaryKeyAndKeepsTheItemsBefore) {
  auto posted = post(zone_, {block("k1", 1), block("k2", 2), block("k1", 1), block("k3", 3)});
  EXPECT_FALSE(posted.ok());
  EXPECT_EQ(fetched(zone_, {"k1@1", "k2@2", "k3@3"}), (std::vector<std::string>{"k1@1", "k2@2"}));
}

TEST_P(Blocks, AKeyOfAnotherZoneIsNotSeenAndFailsItsInsert) {
  const std::string other = zone_of("u2");
  ASSERT_TRUE(post(other, {block("k1", 1)}).ok());
  EXPECT_FALSE(post(zone_, {block("k0", 0), block("k1", 1)}).ok());
  EXPECT_EQ(fetched(zone_, {"k0@0", "k1@1"}), (std::vector<std::string>{"k0@0"}));
  EXPECT_EQ(fetched(other, {"k0@0", "k1@1"}), (std::vector<std::string>{"k1@1"}));
}

TEST_P(Blocks, StoredVersionsAreSkippedAndNeverChanged) {
  ASSERT_TRUE(post(zone_, {block("k1", 1, {{"type", "a"}})}).ok());
  ASSERT_TRUE(post(zone_, {block("k1", 1, "not a tree"), block("k2", -5)}).ok());
  auto items = Block(database(), zone_).fetch({"k1@1", "k2@-5"});
  ASSERT_TRUE(items.ok());
  ASSERT_EQ(items->size(), 2u);
  EXPECT_EQ(items->at(0).data, (nlohmann::json{{"type", "a"}}));
  EXPECT_EQ(items->at(1).id_key(), "k2@-5");
  EXPECT_EQ(items->at(1).fork_from, 0);
  EXPECT_EQ(items->at(1).inner_link, nlohmann::json::array());
}

TEST_P(Blocks, FetchFollowsTheLastPositionOfEachKey) {
  ASSERT_TRUE(post(zone_, {block("k1", 1), block("k2", 2), block("k3", 3)}).ok());
  struct Case {
    std::vector<std::string> keys;
    std::vector<std::string> expected;
  };
  for (const Case& c : std::vector<Case>{
           {{"k2@2", "k1@1", "kx@9"}, {"k2@2", "k1@1"}},
           {{"k1@1", "k2@2", "k1@1"}, {"k2@2", "k1@1"}},
           {{"k3@3", "k1@1", "k2@2", "k3@3"}, {"k1@1", "k2@2", "k3@3"}},
           {{"kx@9"}, {}},
       }) {
    EXPECT_EQ(fetched(zone_, c.keys), c.expected);
  }
  EXPECT_EQ(fetched(zone_of("u2"), {"k1@1"}), std::vector<std::string>{});
}

TEST_P(Blocks, TagsAreKeptPerZoneAsSent) {
  roro_vor::note_tag::tag::NoteTag tags(database(), zone_);
  ASSERT_TRUE(tags.add(" x ", "note1").ok());
  ASSERT_TRUE(tags.add(" x ", "note1").ok());
  ASSERT_TRUE(tags.add("y", "note1").ok());
  ASSERT_TRUE(roro_vor::note_tag::tag::NoteTag(database(), zone_of("u2")).add("z", "note1").ok());
  auto listed = tags.tags("note1");
  ASSERT_TRUE(listed.ok());
  std::sort(listed->begin(), listed->end());
  EXPECT_EQ(*listed, (std::vector<std::string>{" x ", " x ", "y"}));
  ASSERT_TRUE(tags.remove("x", "note1").ok());
  ASSERT_TRUE(tags.remove(" x ", "note1").ok());
  EXPECT_EQ(*tags.tags("note1"), std::vector<std::string>{"y"});
}

KIV_BACKEND_SUITE(Blocks);

}  // namespace
}  // namespace kiv_test
