// The reply cache of the reading route: an entry answers only at the generation it was
// read at and for less than the age cap, the byte budget holds, and threads share it.
#include "note-app/note/reply_cache.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace roro_vor::note::reply_cache {
namespace {

TEST(ReplyCacheTest, AnEntryAnswersAtItsGenerationUntilItIsASecondOld) {
  Clock::time_point now{};
  ReplyCache cache(1u << 20, [&] { return now; });
  const auto began = cache.now();
  now += std::chrono::milliseconds(5);  // the reads took a moment
  Text kept = cache.put("k", 7, began, R"({"code":"ok"})");
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(*kept, R"({"code":"ok"})");
  ASSERT_NE(cache.get("k", 7), nullptr);
  EXPECT_EQ(*cache.get("k", 7), *kept);
  EXPECT_EQ(cache.get("k", 8), nullptr) << "a write since the read";
  EXPECT_EQ(cache.get("other", 7), nullptr);
  // The age counts from the start of the read.
  now = began + kReplyMaxAge - std::chrono::milliseconds(1);
  EXPECT_NE(cache.get("k", 7), nullptr);
  now = began + kReplyMaxAge;
  EXPECT_EQ(cache.get("k", 7), nullptr);
  // A fresh read takes the entry's place.
  cache.put("k", 9, now, "fresh");
  EXPECT_EQ(*cache.get("k", 9), "fresh");
  EXPECT_EQ(cache.size(), 1u);
  // A reader keeps its text when the entry goes.
  Text held = cache.get("k", 9);
  cache.clear();
  EXPECT_EQ(*held, "fresh");
}

TEST(ReplyCacheTest, TheByteBudgetHolds) {
  constexpr size_t kBudget = 64 * 1024;
  ReplyCache cache(kBudget);
  const std::string reply(700, 'r');
  for (int i = 0; i < 3000; ++i) {
    cache.put("note-" + std::to_string(i), 1, cache.now(), reply);
    ASSERT_LE(cache.bytes(), kBudget);
  }
  EXPECT_NE(cache.get("note-2999", 1), nullptr);
  EXPECT_EQ(cache.get("note-0", 1), nullptr);
  cache.put("huge", 1, cache.now(), std::string(kBudget, 'h'));
  EXPECT_EQ(cache.get("huge", 1), nullptr);
}

// Readers at the current generation and writers moving it, at once: a reader gets
// either nothing or the reply made at its own generation.
TEST(ReplyCacheTest, ConcurrentReadersAndWritersShareIt) {
  ReplyCache cache(256 * 1024);
  std::atomic<uint64_t> generation{1};
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 2000; ++i) {
        if (t == 0 && i % 50 == 0) ++generation;
        const uint64_t at = generation.load();
        const std::string key = "note-" + std::to_string((i * 7 + t) % 200);
        const std::string text = key + "@" + std::to_string(at);
        if (Text found = cache.get(key, at)) {
          if (*found != text) ++wrong;
        } else {
          cache.put(key, at, cache.now(), text);
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_GT(cache.size(), 0u);
}

}  // namespace
}  // namespace roro_vor::note::reply_cache
