// The pool under concurrent use, and transactions, on every back end.
#include <atomic>
#include <functional>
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

  size_t count_tags() { return tags().size(); }

  std::vector<std::string> tags() {
    std::vector<std::string> ids;
    auto rows = database().query(
        db::Select(note_tag::Entity{}).column(note_tag::Column::Id).order_by(note_tag::Column::Id));
    EXPECT_TRUE(rows.ok()) << rows.error().one_line();
    if (!rows.ok()) return ids;
    for (const auto& row : *rows) ids.push_back(*row.get<std::string>(note_tag::Column::Id));
    return ids;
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

// A body that ignores a failed statement and goes on to succeed: the commit fails and
// nothing of the transaction is stored, on every back end (PostgreSQL would answer the
// COMMIT with a silent ROLLBACK, SQLite and MySQL would keep the other rows).
TEST_P(Pool, FailedStatementThatTheBodyIgnoredFailsTheCommit) {
  struct Case {
    std::string name;
    std::function<db::Executor&(db::Executor& tx)> where;
  };
  const std::vector<Case> cases = {
      {"on the transaction", [](db::Executor& tx) -> db::Executor& { return tx; }},
      {"on the database, joined", [&](db::Executor&) -> db::Executor& { return database(); }},
  };
  ASSERT_TRUE(add(database(), "taken").ok());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    base::Status done = database().with_transaction([&](db::Executor& tx) -> base::Status {
      KIV_TRY(add(c.where(tx), "a"));
      EXPECT_FALSE(add(c.where(tx), "taken").ok());  // ignored by the body
      // Stored on SQLite and MySQL, refused in PostgreSQL's aborted transaction.
      (void)add(c.where(tx), "b");
      return {};
    });
    ASSERT_FALSE(done.ok());
    EXPECT_TRUE(done.error().one_line().starts_with(
        "Execution Error: the transaction is rolled back: a statement in it failed: "
        "Execution Error: "))
        << done.error().one_line();
    EXPECT_EQ(tags(), std::vector<std::string>{"taken"});
  }
  // The connection is clean again: the next transaction commits.
  ASSERT_TRUE(database()
                  .with_transaction([&](db::Executor& tx) -> base::Status { return add(tx, "c"); })
                  .ok());
  EXPECT_EQ(tags(), (std::vector<std::string>{"c", "taken"}));
}

// A nested transaction is a savepoint: its failure takes back its own rows and the
// outer body may go on and commit the rest; its success keeps its rows for the outer
// commit, and the outer failure takes them back too.
TEST_P(Pool, NestedTransactionIsASavepoint) {
  auto nested = [&](std::vector<std::string> ids, bool ignore_failure, bool fail) -> base::Status {
    return database().with_transaction([&](db::Executor& inner) -> base::Status {
      for (const auto& id : ids) KIV_TRY(add(inner, id));
      if (ignore_failure) {
        EXPECT_FALSE(add(inner, ids.front()).ok());
      }
      if (fail) return base::Error("inner stop");
      return {};
    });
  };
  base::Status outer = database().with_transaction([&](db::Executor& tx) -> base::Status {
    KIV_TRY(add(tx, "o1"));
    base::Status failed = nested({"f1", "f2"}, false, true);
    EXPECT_EQ(failed.error().one_line(), "inner stop");
    base::Status ignored = nested({"i1"}, true, false);
    EXPECT_FALSE(ignored.ok());
    base::Status repeated = nested({"r1", "o1"}, false, false);  // its key clash fails it
    EXPECT_FALSE(repeated.ok());
    EXPECT_TRUE(nested({"k1", "k2"}, false, false).ok());
    KIV_TRY(add(tx, "o2"));  // the outer transaction is sound after all of that
    return {};
  });
  ASSERT_TRUE(outer.ok()) << outer.error().one_line();
  EXPECT_EQ(tags(), (std::vector<std::string>{"k1", "k2", "o1", "o2"}));

  base::Status undone = database().with_transaction([&](db::Executor& tx) -> base::Status {
    KIV_TRY(add(tx, "u1"));
    KIV_TRY(nested({"u2"}, false, false));
    return base::Error("outer stop");
  });
  EXPECT_EQ(undone.error().one_line(), "outer stop");
  EXPECT_EQ(tags(), (std::vector<std::string>{"k1", "k2", "o1", "o2"}));
}

// Code that holds only the transaction's Executor makes savepoints through it.
TEST_P(Pool, TransactionOnTheTransactionsExecutorIsASavepoint) {
  base::Status outer = database().with_transaction([&](db::Executor& tx) -> base::Status {
    KIV_TRY(add(tx, "o1"));
    base::Status clashed = tx.with_transaction([&](db::Executor& inner) -> base::Status {
      KIV_TRY(add(inner, "s1"));
      return add(inner, "o1");
    });
    EXPECT_FALSE(clashed.ok());
    EXPECT_TRUE(tx.with_transaction([&](db::Executor& inner) { return add(inner, "s2"); }).ok());
    return {};
  });
  ASSERT_TRUE(outer.ok()) << outer.error().one_line();
  EXPECT_EQ(tags(), (std::vector<std::string>{"o1", "s2"}));
}

KIV_BACKEND_SUITE(Pool);

}  // namespace
}  // namespace kiv_test
