// Reads beside writes, and prepared statements kept by the connections, on every back
// end. SQLite runs queries outside transactions on read connections (WAL mode) beside
// its one writer; the servers run them on other pooled connections. Either way a
// reader sees what was committed, never what a transaction has not committed yet.
#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "db/entity.hpp"
#include "migration/bin/backend_suite/fixture.hpp"
#include "note-entity/entity/note_tag.hpp"

namespace kiv_test {
namespace {

namespace note_tag = zeva_dizadu::entity::note_tag;

class ReadPool : public BackendTest {
 protected:
  void SetUp() override {
    BackendTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    migrate();
  }

  static base::Status add(db::Executor& executor, const std::string& id, const std::string& zone) {
    KIV_TRY(executor.execute(db::insert(note_tag::Model{id, db::utc_now(), zone, "n1", "t"})));
    return {};
  }

  // The number of tags of `zone`, or -1 when the query failed.
  static int64_t count_in(db::Executor& executor, const std::string& zone) {
    auto rows = executor.query(db::Select(note_tag::Entity{})
                                   .column(note_tag::Column::Id)
                                   .where(db::eq(note_tag::Column::ZoneId, zone)));
    return rows.ok() ? static_cast<int64_t>(rows->size()) : -1;
  }

  // Whether the query ran on a connection that refuses writes (an SQLite reader).
  bool ran_on_reader(db::Executor& executor) {
    auto rows = executor.query(db::Statement::raw("SELECT query_only FROM pragma_query_only"));
    EXPECT_TRUE(rows.ok()) << rows.error().one_line();
    return rows.ok() && rows->front().get<int64_t>(db::Iden("query_only")).value() == 1;
  }
};

TEST_P(ReadPool, SqliteFilesGetReadersAndInMemoryOrReadOnlyDatabasesOneConnection) {
  if (backend() != db::Backend::Sqlite) {
    EXPECT_EQ(database().reader_count(), 0u);
    return;
  }
  EXPECT_EQ(database().pool_size(), 1u);
  EXPECT_EQ(database().reader_count(), db::Database::kSqliteReaders);
  auto journal = database().query(db::Statement::raw("PRAGMA journal_mode"));
  ASSERT_TRUE(journal.ok()) << journal.error().one_line();
  EXPECT_EQ(journal->front().at(0).storage(), db::Value::Storage(std::string("wal")));

  const std::string file = url().substr(9, url().find('?') - 9);
  for (const std::string& other :
       {std::string("sqlite://:memory:"), "sqlite://" + file + "?mode=ro",
        std::string("sqlite://x?mode=memory")}) {
    auto opened = db::Database::connect(other);
    ASSERT_TRUE(opened.ok()) << other << ": " << opened.error().one_line();
    EXPECT_EQ(opened->pool_size(), 1u) << other;
    EXPECT_EQ(opened->reader_count(), 0u) << other;
  }
}

// Which connection a statement takes on SQLite: queries outside a transaction a reader;
// writes, queries that write and everything inside a transaction the writer.
TEST_P(ReadPool, SqliteQueriesGoToReadersAndWhatMayWriteToTheWriter) {
  if (backend() != db::Backend::Sqlite) GTEST_SKIP() << "SQLite read connections";
  EXPECT_TRUE(ran_on_reader(database()));
  // A query whose text writes runs on the writer, and its rows come back.
  auto inserted = database().query(
      db::Statement::raw("WITH \"v\" AS (SELECT 'w1' AS \"id\") INSERT INTO \"note_tag\" "
                         "SELECT \"id\", '2022-12-26T12:00:00+00:00', 'z1', 'n1', 't' FROM \"v\""));
  ASSERT_TRUE(inserted.ok()) << inserted.error().one_line();
  auto returned = database().query(db::Statement::raw(
      "INSERT INTO \"note_tag\" VALUES ('w2', '2022-12-26T12:00:00+00:00', 'z1', 'n1', 't') "
      "RETURNING \"id\""));
  ASSERT_TRUE(returned.ok()) << returned.error().one_line();
  ASSERT_EQ(returned->size(), 1u);
  EXPECT_EQ(count_in(database(), "z1"), 2);

  base::Status inside = database().with_transaction([&](db::Executor& tx) -> base::Status {
    EXPECT_FALSE(ran_on_reader(tx));
    EXPECT_FALSE(ran_on_reader(database())) << "a statement of the same thread joins";
    return {};
  });
  EXPECT_TRUE(inside.ok()) << inside.error().one_line();
  EXPECT_TRUE(ran_on_reader(database()));
}

TEST_P(ReadPool, ReadersSeeEachCommittedWriteAtOnce) {
  for (int i = 1; i <= 40; ++i) {
    ASSERT_TRUE(add(database(), "c" + std::to_string(i), "z1").ok());
    ASSERT_EQ(count_in(database(), "z1"), i);
  }
  base::Status done = database().with_transaction([&](db::Executor& tx) -> base::Status {
    KIV_TRY(add(tx, "c41", "z1"));
    return add(tx, "c42", "z1");
  });
  ASSERT_TRUE(done.ok()) << done.error().one_line();
  EXPECT_EQ(count_in(database(), "z1"), 42);
}

// A transaction sees its own rows at once; another thread sees them only after the
// commit, and its reads are not held up by the open transaction meanwhile.
TEST_P(ReadPool, TransactionSeesItsOwnWritesAndOthersSeeThemAfterTheCommit) {
  std::promise<void> written;
  std::promise<void> looked;
  std::future<void> may_commit = looked.get_future();
  std::thread writer([&] {
    base::Status done = database().with_transaction([&](db::Executor& tx) -> base::Status {
      KIV_TRY(add(tx, "own1", "z1"));
      KIV_TRY(add(database(), "own2", "z1"));  // joins: the same thread
      EXPECT_EQ(count_in(tx, "z1"), 2);
      EXPECT_EQ(count_in(database(), "z1"), 2);
      written.set_value();
      // Bounded, so a reader that is held up fails the test instead of hanging it.
      EXPECT_EQ(may_commit.wait_for(std::chrono::seconds(20)), std::future_status::ready);
      return {};
    });
    EXPECT_TRUE(done.ok()) << done.error().one_line();
  });
  written.get_future().wait();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(count_in(database(), "z1"), 0) << "an uncommitted row was seen";
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2))
      << "the read waited for the transaction";
  looked.set_value();
  writer.join();
  EXPECT_EQ(count_in(database(), "z1"), 2);
}

// Sixteen threads, each writing its own rows (some in transactions) and reading them
// back after every write: every read sees exactly what its thread committed, and
// nothing is lost.
TEST_P(ReadPool, SixteenThreadsMixingReadsAndWritesSeeTheirOwnCommittedRows) {
  constexpr int kThreads = 16;
  constexpr int kRounds = 25;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      db::Database shared = database();
      const std::string zone = "z" + std::to_string(t);
      int64_t expected = 0;
      for (int r = 0; r < kRounds; ++r) {
        const std::string id = zone + "_" + std::to_string(r);
        base::Status done;
        if (r % 5 == 0) {
          done = shared.with_transaction([&](db::Executor& tx) -> base::Status {
            KIV_TRY(add(tx, id + "a", zone));
            KIV_TRY(add(tx, id + "b", zone));
            if (count_in(tx, zone) != expected + 2) return base::Error("own rows unseen");
            return {};
          });
          if (done.ok()) expected += 2;
        } else {
          done = add(shared, id, zone);
          if (done.ok()) ++expected;
        }
        if (!done.ok()) ++failures;
        if (count_in(shared, zone) != expected) ++failures;
        if (count_in(shared, "z" + std::to_string((t + 1) % kThreads)) < 0) ++failures;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  int64_t total = 0;
  for (int t = 0; t < kThreads; ++t) total += count_in(database(), "z" + std::to_string(t));
  EXPECT_EQ(total, kThreads * (kRounds + kRounds / 5));
}

KIV_BACKEND_SUITE(ReadPool);

class PreparedStatements : public BackendTest {};

// A cached `SELECT *` run again after its table gained a column returns the new
// column: SQLite prepares it again by itself, PostgreSQL's "cached plan must not change
// result type" makes the connection prepare it again.
TEST_P(PreparedStatements, CachedQueryFollowsASchemaChange) {
  const std::string q = backend() == db::Backend::MySql ? "`" : "\"";
  exec("CREATE TABLE " + q + "s" + q + " (" + q + "a" + q + " integer)");
  exec("INSERT INTO " + q + "s" + q + " VALUES (1)");
  const db::Statement all = db::Statement::raw("SELECT * FROM " + q + "s" + q);
  for (int i = 0; i < 2; ++i) {
    auto rows = database().query(all);
    ASSERT_TRUE(rows.ok()) << rows.error().one_line();
    EXPECT_EQ(rows->front().size(), 1u);
  }
  exec("ALTER TABLE " + q + "s" + q + " ADD COLUMN " + q + "b" + q + " integer");
  auto rows = database().query(all);
  ASSERT_TRUE(rows.ok()) << rows.error().one_line();
  ASSERT_EQ(rows->front().size(), 2u);
  EXPECT_EQ(rows->front().name(1), "b");
  EXPECT_TRUE(rows->front().at(1).is_null());
}

// More distinct statements than a connection keeps: every one still runs and gives its
// own answer, the evicted ones again too.
TEST_P(PreparedStatements, StatementsBeyondTheCacheBoundRunAndComeBack) {
  auto answer = [&](int i) -> int64_t {
    db::SqlWriter w(backend());
    w.text("SELECT ").bind(int64_t{i}).text(" + " + std::to_string(i) + " AS n");
    auto rows = database().query(std::move(w).finish());
    EXPECT_TRUE(rows.ok()) << rows.error().one_line();
    return rows.ok() ? rows->front().get<int64_t>(db::Iden("n")).value() : -1;
  };
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < 100; ++i) ASSERT_EQ(answer(i), 2 * i) << i;
  }
  if (backend() == db::Backend::Postgres) {
    // One connection served them all (one thread); the server holds at most the bound.
    auto held =
        database().query(db::Statement::raw("SELECT count(*) AS n FROM pg_prepared_statements"));
    ASSERT_TRUE(held.ok()) << held.error().one_line();
    EXPECT_LE(held->front().get<int64_t>(db::Iden("n")).value(), 65);
  }
}

// PostgreSQL: a statement run again is not prepared again, and one the session lost
// (DEALLOCATE ALL, DISCARD ALL by someone else's statement) is prepared anew.
TEST_P(PreparedStatements, PostgresPreparesOnceAndRecoversLostStatements) {
  if (backend() != db::Backend::Postgres) GTEST_SKIP() << "PostgreSQL prepared statements";
  const db::Statement probe = db::Statement::raw("SELECT 41 + 1 AS n");
  auto prepared_copies = [&] {
    auto rows = database().query(db::Statement::raw(
        "SELECT count(*) AS n FROM pg_prepared_statements WHERE statement = 'SELECT 41 + 1 AS n'"));
    EXPECT_TRUE(rows.ok()) << rows.error().one_line();
    return rows.ok() ? rows->front().get<int64_t>(db::Iden("n")).value() : -1;
  };
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(database().query(probe).ok());
  EXPECT_EQ(prepared_copies(), 1);
  for (const char* loss : {"DEALLOCATE ALL", "DISCARD ALL"}) {
    SCOPED_TRACE(loss);
    exec(loss);
    auto rows = database().query(probe);
    ASSERT_TRUE(rows.ok()) << rows.error().one_line();
    EXPECT_EQ(rows->front().get<int64_t>(db::Iden("n")).value(), 42);
  }
}

KIV_BACKEND_SUITE(PreparedStatements);

}  // namespace
}  // namespace kiv_test
