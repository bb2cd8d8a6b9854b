// The pool under concurrent use, and transactions, on every back end.
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "db/entity.hpp"
#include "migration/bin/backend_suite/fixture.hpp"
#include "note-entity/entity/note_tag.hpp"

namespace kiv_test {
namespace {

namespace note_tag = zeva_dizadu::entity::note_tag;

class Pool : public BackendTest {
 protected:
  void SetUp() override {
    BackendTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    migrate();
  }

  static note_tag::Model tag(const std::string& id) {
    return note_tag::Model{id, db::utc_now(), "z1", "n1", "t"};
  }

  base::Status add(db::Executor& executor, const std::string& id) {
    KIV_TRY(executor.execute(db::insert(tag(id))));
    return {};
  }

  size_t count_tags() {
    auto rows = database().query(db::Select(note_tag::Entity{}).column(note_tag::Column::Id));
    EXPECT_TRUE(rows.ok()) << rows.error().one_line();
    return rows.ok() ? rows->size() : 0;
  }
};

TEST_P(Pool, SqliteHasOneConnectionAndServersAPool) {
  EXPECT_EQ(database().pool_size(),
            backend() == db::Backend::Sqlite ? 1u : db::Database::kServerPoolSize);
  EXPECT_EQ(database().describe().find("kivora"), std::string::npos);
}

TEST_P(Pool, ConcurrentStatementsAndTransactionsAllLand) {
  constexpr int kThreads = 16;
  constexpr int kRounds = 20;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      db::Database shared = database();  // each request holds its own copy of the handle
      for (int r = 0; r < kRounds; ++r) {
        const std::string id = "t" + std::to_string(t) + "_" + std::to_string(r);
        base::Status done = r % 4 == 0
                                ? shared.with_transaction([&](db::Executor& tx) -> base::Status {
                                    KIV_TRY(add(tx, id + "a"));
                                    return add(tx, id + "b");
                                  })
                                : add(shared, id);
        if (!done.ok()) ++failures;
        auto read = shared.query(db::Select(note_tag::Entity{})
                                     .column(note_tag::Column::Id)
                                     .where(db::eq(note_tag::Column::ZoneId, "z1"))
                                     .limit(5));
        if (!read.ok()) ++failures;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(count_tags(), static_cast<size_t>(kThreads * (kRounds + kRounds / 4)));
}

TEST_P(Pool, FailedTransactionLeavesNothingAndItsErrorIsReturned) {
  auto result = database().with_transaction([&](db::Executor& tx) -> base::Result<int> {
    KIV_TRY(add(tx, "a"));
    KIV_TRY(add(tx, "b"));
    KIV_TRY(add(tx, "a"));  // the repeated key fails the body
    return 1;
  });
  ASSERT_FALSE(result.ok());
  EXPECT_TRUE(result.error().one_line().starts_with("Execution Error: "));
  EXPECT_EQ(count_tags(), 0u);

  auto value = database().with_transaction([&](db::Executor& tx) -> base::Result<int> {
    KIV_TRY(add(tx, "a"));
    return 7;
  });
  ASSERT_TRUE(value.ok());
  EXPECT_EQ(*value, 7);
  EXPECT_EQ(count_tags(), 1u);
}

TEST_P(Pool, StatementsOnTheDatabaseInsideATransactionJoinIt) {
  base::Status done = database().with_transaction([&](db::Executor&) -> base::Status {
    KIV_TRY(add(database(), "a"));  // the same thread: joins (SQLite would wait forever)
    return database().with_transaction(
        [&](db::Executor& inner) -> base::Status { return add(inner, "b"); });
  });
  ASSERT_TRUE(done.ok()) << done.error().one_line();
  EXPECT_EQ(count_tags(), 2u);

  base::Status failed = database().with_transaction([&](db::Executor&) -> base::Status {
    KIV_TRY(add(database(), "c"));
    return base::Error("stop");
  });
  EXPECT_EQ(failed.error().one_line(), "stop");
  EXPECT_EQ(count_tags(), 2u);
}

KIV_BACKEND_SUITE(Pool);

}  // namespace
}  // namespace kiv_test
