// The block store and the tags on every back end: what one request stores when an item
// fails, fetch order, zones.
#include "note-app/note/bin/store_suite/store_fixture.hpp"
#include "note-app/note/block/block.hpp"
#include "note-app/note/full.hpp"
#include "note-app/note_tag/tag.hpp"

namespace kiv_test {
namespace {

using roro_vor::note::block::block::Block;
using roro_vor::note::block::block::BlockItem;

// The default data is a minimal tree that insert accepts. The version key joins id and time, so
// block("k2", -5) is stored under "k2@-5".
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
    // The insert's status travels as the value of a successful result, so the transaction commits
    // even when the insert failed. Returned as the transaction's own error, it would undo the
    // items stored before the failure.
    auto committed = database().with_transaction(
        [&](db::Executor& tx) -> base::Result<base::Status> { return Block(tx, zone).insert(items); });
    // An error at this level is the transaction's own; the insert's outcome is the status inside.
    if (!committed.ok()) return std::move(committed).error();
    return *committed;
  }
  // Returns the keys in the order the store gave them, so callers can check order as well as
  // presence. A failed fetch is recorded as a test failure and yields an empty list.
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

// Only versions stored by earlier requests are skipped. Here k1@1 is new when the request starts,
// so its second copy reaches the table and fails; k1 and k2 stay, and k3 is never reached.
TEST_P(Blocks, AKeyGivenTwiceFailsOnThePrimaryKeyAndKeepsTheItemsBefore) {
  auto posted = post(zone_, {block("k1", 1), block("k2", 2), block("k1", 1), block("k3", 3)});
  EXPECT_FALSE(posted.ok());
  EXPECT_EQ(fetched(zone_, {"k1@1", "k2@2", "k3@3"}), (std::vector<std::string>{"k1@1", "k2@2"}));
}

// Keys are unique over the whole table, but the look-up of stored versions sees one zone only. So
// k1@1 of the other zone is not skipped here; its insert fails, after k0 has been stored.
TEST_P(Blocks, AKeyOfAnotherZoneIsNotSeenAndFailsItsInsert) {
  const std::string other = zone_of("u2");
  ASSERT_TRUE(post(other, {block("k1", 1)}).ok());
  EXPECT_FALSE(post(zone_, {block("k0", 0), block("k1", 1)}).ok());
  EXPECT_EQ(fetched(zone_, {"k0@0", "k1@1"}), (std::vector<std::string>{"k0@0"}));
  EXPECT_EQ(fetched(other, {"k0@0", "k1@1"}), (std::vector<std::string>{"k1@1"}));
}

TEST_P(Blocks, StoredVersionsAreSkippedAndNeverChanged) {
  ASSERT_TRUE(post(zone_, {block("k1", 1, {{"type", "a"}})}).ok());
  // The second k1@1 carries data that would fail as a new block. The post still succeeds, because
  // a stored version is skipped before its data is parsed.
  ASSERT_TRUE(post(zone_, {block("k1", 1, "not a tree"), block("k2", -5)}).ok());
  auto items = Block(database(), zone_).fetch({"k1@1", "k2@-5"});
  ASSERT_TRUE(items.ok());
  ASSERT_EQ(items->size(), 2u);
  EXPECT_EQ(items->at(0).data, (nlohmann::json{{"type", "a"}}));
  EXPECT_EQ(items->at(1).id_key(), "k2@-5");
  EXPECT_EQ(items->at(1).fork_from, 0);
  // A block without links gets an empty array, not null.
  EXPECT_EQ(items->at(1).inner_link, nlohmann::json::array());
}

TEST_P(Blocks, FetchFollowsTheLastPositionOfEachKey) {
  ASSERT_TRUE(post(zone_, {block("k1", 1), block("k2", 2), block("k3", 3)}).ok());
  struct Case {
    std::vector<std::string> keys;
    std::vector<std::string> expected;
  };
  // A repeated key counts where it stands last: in k1, k2, k1 the final k1 is at position 2 and k2
  // at 1, so k2 comes first. Each block is returned once, and unknown keys are dropped without an
  // error.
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

TEST_P(Blocks, TheLinkIndexListsTheTreesNoteLinksInOrder) {
  auto link = [](const nlohmann::json& attrs) {
    return nlohmann::json{{"type", "kivora_item"}, {"attrs", attrs}};
  };
  const nlohmann::json x = {{"itemid", "x"}, {"title", "X"}};
  const nlohmann::json y = {{"itemid", "y"}, {"title", "Y"}};
  // The second link sits one level deeper, inside the blockquote, so the expected x, y, x shows
  // that the walk goes down into a node before it moves on to the next sibling, and that repeated
  // links are kept.
  const nlohmann::json tree = {
      {"type", "paragraph"},
      {"content", {link(x), {{"type", "blockquote"}, {"content", {link(y)}}}, link(x)}}};
  // A link node whose attributes are no link record ends the walk; the block is stored.
  const nlohmann::json broken = {{"type", "paragraph"},
                                 {"content", {link(y), link({{"itemid", 5}}), link(x)}}};
  ASSERT_TRUE(post(zone_, {block("l1", 1, tree), block("l2", 2, broken), block("l3", 3, {{"type", "text"}})}).ok());
  auto items = Block(database(), zone_).fetch({"l1@1", "l2@2", "l3@3"});
  ASSERT_TRUE(items.ok()) << items.error().one_line();
  ASSERT_EQ(items->size(), 3u);
  EXPECT_EQ(items->at(0).inner_link, (nlohmann::json{"x", "y", "x"}));
  // The numeric itemid stops the walk after y, so the valid link to x behind it is not listed.
  EXPECT_EQ(items->at(1).inner_link, (nlohmann::json{"y"}));
  EXPECT_EQ(items->at(2).inner_link, nlohmann::json::array());
}

// Unlike a stored version, a new one has its data parsed: t1 is committed, t2 fails and t3 is
// never tried.
TEST_P(Blocks, AnItemThatIsNoTreeEndsThePostAfterStoringTheOnesBefore) {
  auto posted = post(zone_, {block("t1", 1), block("t2", 2, "not a tree"), block("t3", 3)});
  ASSERT_FALSE(posted.ok());
  EXPECT_TRUE(posted.error().one_line().starts_with("deserialize BlockNode failed: "))
      << posted.error().one_line();
  EXPECT_EQ(fetched(zone_, {"t1@1", "t2@2", "t3@3"}), std::vector<std::string>{"t1@1"});
}

// While an export collects notes, the notes the rendered blocks link to join its set,
// reached from the note being rendered.
TEST_P(Blocks, RenderingForAnExportAddsTheLinkedNotes) {
  const nlohmann::json linking = {
      {"type", "paragraph"},
      {"content", {{{"type", "kivora_item"}, {"attrs", {{"itemid", "other"}, {"title", "O"}}}}}}};
  ASSERT_TRUE(post(zone_, {block("e1", 1, linking)}).ok());
  const nlohmann::json body = {{"ver", 1}, {"body", {{{"bid", "e1@1"}}}}};
  using roro_vor::note::full::RenderContext;
  // Seeds the set with "start", as an export does with its first note. The reading context further
  // down leaves the set empty.
  auto exporting = [&](std::optional<std::string> current) {
    RenderContext ctx = RenderContext::builder(zone_).current_note_id(std::move(current)).build();
    EXPECT_TRUE(ctx.inner_link_set.add({"start"}, "").ok());
    return ctx;
  };
  RenderContext ctx = exporting("start");
  ASSERT_TRUE(roro_vor::note::full::render_blocks(database(), zone_, body, ctx).ok());
  // The seed stays in the list, and the linked note is added after it.
  EXPECT_EQ(ctx.inner_link_set.waitting_items(), (std::vector<std::string>{"start", "other"}));

  // With a seeded set, a link needs a note it was reached from, so rendering fails when no current
  // note is given.
  RenderContext anonymous = exporting(std::nullopt);
  auto failed = roro_vor::note::full::render_blocks(database(), zone_, body, anonymous);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().one_line(), "missing current note id");

  // Reading a note: no export set, so no current note is needed either.
  RenderContext reading = RenderContext::builder(zone_).for_public(false).build();
  auto read = roro_vor::note::full::render_blocks(database(), zone_, body, reading);
  EXPECT_TRUE(read.ok()) << read.error().one_line();
}

TEST_P(Blocks, TagsAreKeptPerZoneAsSent) {
  roro_vor::note_tag::tag::NoteTag tags(database(), zone_);
  ASSERT_TRUE(tags.add(" x ", "note1").ok());
  // Adding the same tag again is no error and makes a second row, as the doubled " x " in the
  // expected list shows.
  ASSERT_TRUE(tags.add(" x ", "note1").ok());
  ASSERT_TRUE(tags.add("y", "note1").ok());
  ASSERT_TRUE(roro_vor::note_tag::tag::NoteTag(database(), zone_of("u2")).add("z", "note1").ok());
  auto listed = tags.tags("note1");
  ASSERT_TRUE(listed.ok());
  // Sorted here so that the check does not depend on the order in which the rows come back.
  std::sort(listed->begin(), listed->end());
  EXPECT_EQ(*listed, (std::vector<std::string>{" x ", " x ", "y"}));
  // Tags are matched untrimmed: "x" matches nothing and still succeeds, while " x " removes both
  // of its rows at once.
  ASSERT_TRUE(tags.remove("x", "note1").ok());
  ASSERT_TRUE(tags.remove(" x ", "note1").ok());
  EXPECT_EQ(*tags.tags("note1"), std::vector<std::string>{"y"});
}

KIV_BACKEND_SUITE(Blocks);

}  // namespace
}  // namespace kiv_test
