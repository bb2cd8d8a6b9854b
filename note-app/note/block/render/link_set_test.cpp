/*
 * Drives the link set through add, mark_exported, waitting_items and refer_str, checking the order
 * of first adding, the chains of referrers and the refusal of unknown ids; the steps of the first
 * test build on one another, so their order matters.
 */
#include "note-app/note/block/render/link_set.hpp"

#include <gtest/gtest.h>

namespace {

using roro_vor::note::block::render::link_set::InnerLinkSet;
using Ids = std::vector<std::string>;

TEST(InnerLinkSetTest, ChainsOrderAndExport) {
  InnerLinkSet set;
  EXPECT_TRUE(set.is_empty());
  ASSERT_TRUE(set.add({"a", "b", "a"}, "").ok());
  EXPECT_FALSE(set.is_empty());
  EXPECT_EQ(set.waitting_items(), (Ids{"a", "b"}));
  // A starting note has no chain, so the empty join is followed by the comma: "" then "," then
  // "a".
  EXPECT_EQ(set.refer_str("a"), ",a");
  ASSERT_TRUE(set.add({"c"}, "a").ok());
  ASSERT_TRUE(set.add({"d"}, "c").ok());
  EXPECT_EQ(set.refer_str("c"), "a,c");
  EXPECT_EQ(set.refer_str("d"), "a,c,d");
  // The first way a note was reached wins.
  ASSERT_TRUE(set.add({"c", "b"}, "b").ok());
  EXPECT_EQ(set.refer_str("c"), "a,c");
  EXPECT_EQ(set.waitting_items(), (Ids{"a", "b", "c", "d"}));
  ASSERT_TRUE(set.mark_exported("a").ok());
  // Marking an already exported note again succeeds and changes nothing.
  ASSERT_TRUE(set.mark_exported("a").ok());
  EXPECT_EQ(set.waitting_items(), (Ids{"b", "c", "d"}));
  ASSERT_TRUE(set.add({}, "b").ok());
  EXPECT_EQ(set.refer_str("never"), "never");
}

TEST(InnerLinkSetTest, UnknownNotesAreRefused) {
  InnerLinkSet empty;
  auto st = empty.add({"x"}, "z");
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().one_line(), "导出笔记不存在");
  EXPECT_TRUE(empty.is_empty());
  InnerLinkSet set;
  ASSERT_TRUE(set.add({"a"}, "").ok());
  EXPECT_FALSE(set.add({"x"}, "z").ok());
  // The referrer is checked even when there are no notes to add.
  EXPECT_FALSE(set.add({}, "z").ok());
  EXPECT_EQ(set.waitting_items(), (Ids{"a"}));
  EXPECT_EQ(set.mark_exported("x").error().one_line(), "导出笔记不存在");
}

}  // namespace
