/*
 * Checks the session store's expiry, its entry bound and its use from several threads, then the
 * issue and restore of tokens through PassportCenter. The expiry and bound tests move time by hand
 * with FakeClock, so none of them sleeps; the threaded test runs on the real clock. The center
 * test uses MapCache, which owns its store.
 */
#include "user/memory_cache.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "base/utils.hpp"

using namespace std::chrono_literals;
using user::memory_cache::SessionStore;
using user::passport::Passport;
using user::passport::PassportCenter;
using user::passport::UserCache;

namespace {

struct FakeClock {
  SessionStore::TimePoint now{};
  SessionStore::Clock clock() {
    // The lambda holds a pointer to this object, so the FakeClock must outlive the store and must
    // not move. A change to now is seen at the store's next call.
    return [this] { return now; };
  }
};

TEST(SessionStoreTest, EntriesExpireFromInsertionNotFromUse) {
  FakeClock t;
  SessionStore store(100s, 1000, t.clock());
  store.insert("tok", Passport{"", "u1", "acc", std::nullopt});
  // Inserted at 0 s with a lifetime of 100 s, the entry expires at 100 s. get refuses once now >=
  // expires, so 99 s still finds it and exactly 100 s does not.
  t.now += 99s;
  ASSERT_TRUE(store.get("tok").has_value());
  EXPECT_EQ(store.get("tok")->uid, "u1");
  t.now += 1s;  // reading did not extend it
  EXPECT_FALSE(store.get("tok").has_value());
  EXPECT_FALSE(store.get("other").has_value());
}

TEST(SessionStoreTest, ExpiredEntriesAreSweptByLaterInserts) {
  FakeClock t;
  SessionStore store(10s, 1000, t.clock());
  for (int i = 0; i < 50; ++i) store.insert("old" + std::to_string(i), Passport{});
  t.now += 61s;  // past the expiry and the sweep interval
  // The 50 old entries expired at 10 s. This insert at 61 s drops their records from the front and
  // stops at its own, which lives until 71 s.
  store.insert("new", Passport{});
  EXPECT_EQ(store.size(), 1u);
}

TEST(SessionStoreTest, BeyondTheBoundTheOldestEntriesGoFirst) {
  FakeClock t;
  SessionStore store(100s, 3, t.clock());
  auto held = [&] {
    std::string out;
    // Tokens are probed in alphabetical order, so the string shows which are held, not how old
    // they are.
    for (const char* token : {"a", "b", "c", "d", "e", "f"}) {
      if (store.get(token)) out += token;
    }
    return out;
  };
  struct Step {
    const char* insert;
    const char* held;
  } steps[] = {
      {"a", "a"}, {"b", "ab"}, {"c", "abc"}, {"d", "bcd"}, {"e", "cde"},
      {"c", "cde"},  // inserted again: now the newest
      {"f", "cef"},  // so d, not c, is the oldest
  };
  for (const auto& step : steps) {
    // Seven steps of one second stay far below the 100 s lifetime, so only the bound of 3 can
    // remove an entry. The second "c" makes the queue c, d, e, c; the stale first record goes and
    // the entry stays. "f" then pushes out d.
    t.now += 1s;
    store.insert(step.insert, Passport{"", step.insert, "acc", std::nullopt});
    EXPECT_EQ(held(), step.held) << "after inserting " << step.insert;
    EXPECT_LE(store.size(), 3u);
  }
  EXPECT_EQ(store.get("c")->uid, "c");
}

TEST(SessionStoreTest, OneTokenInsertedOverAndOverStaysBounded) {
  FakeClock t;
  SessionStore store(100s, 3, t.clock());
  store.insert("keep-1", Passport{});
  store.insert("keep-2", Passport{});
  // Each repeat adds a record that counts against the bound of 3, so the first two repeats after
  // the initial "again" push out keep-1 and keep-2.
  for (int i = 0; i < 10000; ++i) store.insert("again", Passport{});
  EXPECT_TRUE(store.get("again").has_value());
  EXPECT_LE(store.size(), 3u);
}

TEST(SessionStoreTest, ConcurrentSignInsAndLookupsKeepTheBound) {
  SessionStore store(100s, 100);
  std::vector<std::thread> threads;
  for (int w = 0; w < 8; ++w) {
    threads.emplace_back([&store, w] {
      for (int i = 0; i < 2000; ++i) {
        std::string token = std::to_string(w) + ":" + std::to_string(i);
        store.insert(token, Passport{"", token, "acc", std::nullopt});
        auto found = store.get(token);
        // Inserts by the other threads may already have pushed this token out, so a miss is
        // allowed, but a hit must carry its own uid.
        if (found) {
          EXPECT_EQ(found->uid, token);
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  // 8 threads insert 2000 distinct tokens each, 16,000 in all. With no key repeated, every record
  // matches one entry, so trimming leaves exactly 100.
  EXPECT_EQ(store.size(), 100u);
}

// A store over its own map, so center tests need no process-wide state.
class MapCache : public UserCache {
 public:
  base::Result<Passport> load(std::string_view token) const override {
    auto p = store_.get(token);
    if (!p) return base::Error("restore user data failed");
    return *p;
  }
  void update_cache(std::string token, const Passport& p) override {
    store_.insert(std::move(token), p);
  }
  SessionStore store_{100s, 1000};
};

TEST(PassportCenterTest, CheckinIssuesIndependentValidTokens) {
  MapCache cache;
  PassportCenter center(cache);
  Passport p{"", "u1", "acc", "name"};
  auto t1 = center.checkin(p, "secret");
  ASSERT_TRUE(t1.ok());
  EXPECT_EQ(p.token, *t1);
  Passport q{"", "u1", "acc", "name"};
  auto t2 = center.checkin(q, "secret");
  // Two sign-ins of the same user are separate sessions, and both must stay usable.
  EXPECT_NE(*t1, *t2);
  EXPECT_EQ(t1->size(), 32u);
  EXPECT_TRUE(base::utils::valid_token(*t1, "secret"));
  auto r1 = center.restore(*t1);
  ASSERT_TRUE(r1.ok());
  EXPECT_EQ(r1->token, *t1);
  EXPECT_EQ(r1->uid, "u1");
  EXPECT_TRUE(center.restore(*t2).ok());
  auto missing = center.restore("never-issued-token-xxxxxxxxxxxx");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().one_line(), "restore user data failed");
}

}  // namespace
