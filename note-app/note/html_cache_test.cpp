// The HTML cache of the reading route: entries come back as stored, the byte budget
// holds however much is put, the least recently read go first, and threads share it.
#include "note-app/note/html_cache.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace roro_vor::note::html_cache {
namespace {

Html html(std::string text) { return std::make_shared<const std::string>(std::move(text)); }

TEST(HtmlCacheTest, KeysKeepTheirPartsApart) {
  EXPECT_NE(HtmlCache::key({"ab", "c"}), HtmlCache::key({"a", "bc"}));
  EXPECT_NE(HtmlCache::key({"a", ""}), HtmlCache::key({"a"}));
  EXPECT_EQ(HtmlCache::key({"zone", "id@1"}), HtmlCache::key({"zone", "id@1"}));
}

TEST(HtmlCacheTest, EntriesComeBackUntilReplaced) {
  HtmlCache cache(1u << 20);
  EXPECT_EQ(cache.get("k"), nullptr);
  cache.put("k", html("<p>a</p>"));
  ASSERT_NE(cache.get("k"), nullptr);
  EXPECT_EQ(*cache.get("k"), "<p>a</p>");
  cache.put("k", html("<p>b</p>"));
  EXPECT_EQ(*cache.get("k"), "<p>b</p>");
  EXPECT_EQ(cache.size(), 1u);
  EXPECT_EQ(cache.bytes(), 1 + 8 + HtmlCache::kEntryOverhead);
}

// Far more bytes put than the budget: the total stays within it, the entry read last
// stays, and an HTML too large for its share is not kept at all.
TEST(HtmlCacheTest, TheByteBudgetHoldsAndTheLeastRecentlyReadGoFirst) {
  constexpr size_t kBudget = 64 * 1024;
  HtmlCache cache(kBudget);
  const std::string page(500, 'x');
  cache.put("kept", html(page));
  for (int i = 0; i < 2000; ++i) {
    cache.put("page-" + std::to_string(i), html(page));
    ASSERT_NE(cache.get("kept"), nullptr) << "the entry read each time went at " << i;
    ASSERT_LE(cache.bytes(), kBudget);
  }
  EXPECT_EQ(cache.get("page-0"), nullptr);
  EXPECT_NE(cache.get("page-1999"), nullptr);
  cache.put("huge", html(std::string(kBudget, 'y')));
  EXPECT_EQ(cache.get("huge"), nullptr);
  // A reader keeps its HTML when the entry goes.
  Html held = cache.get("kept");
  cache.clear();
  EXPECT_EQ(cache.size(), 0u);
  EXPECT_EQ(*held, page);
}

TEST(HtmlCacheTest, ConcurrentReadersAndWritersShareIt) {
  constexpr size_t kBudget = 256 * 1024;
  HtmlCache cache(kBudget);
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 2000; ++i) {
        const std::string key = "note-" + std::to_string((i * 7 + t) % 300);
        if (Html found = cache.get(key)) {
          if (*found != "<p>" + key + "</p>") ++wrong;
        } else {
          cache.put(key, html("<p>" + key + "</p>"));
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_LE(cache.bytes(), kBudget);
  EXPECT_GT(cache.size(), 0u);
}

}  // namespace
}  // namespace roro_vor::note::html_cache
