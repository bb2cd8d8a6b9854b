#include "db/statement_cache.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace db::detail {
namespace {

// Entries that count how many of them are alive, as prepared statements would hold
// server resources.
struct Counted {
  std::shared_ptr<int> alive;
  int id = 0;
  Counted(std::shared_ptr<int> a, int i) : alive(std::move(a)), id(i) { ++*alive; }
  Counted(Counted&& other) noexcept : alive(std::move(other.alive)), id(other.id) {}
  Counted& operator=(Counted&&) = delete;
  ~Counted() {
    if (alive) --*alive;
  }
};

TEST(StatementCache, KeepsTheMostRecentlyUsedAndHandsTheEvictedOneBack) {
  auto alive = std::make_shared<int>(0);
  StatementCache<Counted> cache(3);
  for (int i = 1; i <= 3; ++i) {
    auto [entry, evicted] = cache.insert("q" + std::to_string(i), Counted(alive, i));
    EXPECT_EQ(entry->id, i);
    EXPECT_FALSE(evicted);
  }
  ASSERT_NE(cache.find("q1"), nullptr);  // q1 is now the most recent, q2 the least

  auto [entry, evicted] = cache.insert("q4", Counted(alive, 4));
  ASSERT_TRUE(evicted);
  EXPECT_EQ(evicted->id, 2);
  evicted.reset();
  EXPECT_EQ(*alive, 3) << "the cache holds exactly its capacity";
  EXPECT_EQ(cache.find("q2"), nullptr);
  for (const char* kept : {"q1", "q3", "q4"}) EXPECT_NE(cache.find(kept), nullptr) << kept;
  EXPECT_EQ(cache.size(), 3u);
}

TEST(StatementCache, FindsByTheWholeTextAndForgetsOnEraseAndClear) {
  auto alive = std::make_shared<int>(0);
  StatementCache<Counted> cache;
  EXPECT_EQ(cache.capacity(), StatementCache<Counted>::kDefaultCapacity);
  cache.insert("SELECT 1", Counted(alive, 1));
  cache.insert("SELECT 1 ", Counted(alive, 2));
  EXPECT_EQ(cache.find("SELECT 1")->id, 1);
  EXPECT_EQ(cache.find("SELECT 1 ")->id, 2);
  EXPECT_EQ(cache.find("select 1"), nullptr);

  auto erased = cache.erase("SELECT 1");
  ASSERT_TRUE(erased);
  EXPECT_EQ(erased->id, 1);
  EXPECT_FALSE(cache.erase("SELECT 1"));
  EXPECT_EQ(cache.find("SELECT 1"), nullptr);
  erased.reset();
  cache.clear();
  EXPECT_EQ(cache.size(), 0u);
  EXPECT_EQ(*alive, 0);
  // Usable again after clearing: the index and the order agree.
  cache.insert("SELECT 2", Counted(alive, 3));
  EXPECT_EQ(cache.find("SELECT 2")->id, 3);
}

TEST(StatementCache, ManyDistinctTextsStayWithinTheBound) {
  auto alive = std::make_shared<int>(0);
  StatementCache<Counted> cache(8);
  for (int i = 0; i < 1000; ++i) {
    const std::string sql = "SELECT " + std::to_string(i);
    if (cache.find(sql) == nullptr) cache.insert(sql, Counted(alive, i));
    // A hot statement used between the others is never evicted.
    ASSERT_NE(cache.find("SELECT 0"), nullptr) << i;
  }
  EXPECT_EQ(cache.size(), 8u);
  EXPECT_EQ(*alive, 8);
}

}  // namespace
}  // namespace db::detail
