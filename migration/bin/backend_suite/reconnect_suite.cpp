// Connections that the server closes under the pool: a session killed by an
// administrator, an idle session timed out, a session lost in the middle of a
// transaction. The pool opens a broken connection again when it is next leased; only a
// statement that meets the break fails.
#include <chrono>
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
using namespace std::chrono_literals;

class Reconnect : public BackendTest {
 protected:
  void SetUp() override {
    BackendTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    if (backend() == db::Backend::Sqlite) GTEST_SKIP() << "SQLite has no server to lose";
    migrate();
  }

  // The server's id of the session that runs statements on `executor`.
  int64_t session_id(db::Executor& executor) {
    auto rows = executor.query(db::Statement::raw(backend() == db::Backend::Postgres
                                                      ? "SELECT pg_backend_pid() AS id"
                                                      : "SELECT CONNECTION_ID() AS id"));
    EXPECT_TRUE(rows.ok()) << rows.error().one_line();
    return rows.ok() ? rows->front().get<int64_t>(db::Iden("id")).value() : -1;
  }

  bool session_listed(int64_t id) {
    const std::string sql =
        backend() == db::Backend::Postgres
            ? "SELECT count(*) AS n FROM pg_stat_activity WHERE pid = " + std::to_string(id)
            : "SELECT count(*) AS n FROM information_schema.PROCESSLIST WHERE ID = " +
                  std::to_string(id);
    auto rows = admin().query(db::Statement::raw(sql));
    EXPECT_TRUE(rows.ok()) << rows.error().one_line();
    return rows.ok() && rows->front().get<int64_t>(db::Iden("n")).value() > 0;
  }

  // Waits (at most ten seconds) until the server no longer lists the session.
  void wait_gone(int64_t id) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (session_listed(id)) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "session " << id << " stays";
      std::this_thread::sleep_for(20ms);
    }
  }

  void kill(int64_t id) {
    const std::string n = std::to_string(id);
    if (backend() == db::Backend::Postgres) {
      auto done = admin().query(db::Statement::raw("SELECT pg_terminate_backend(" + n + ")"));
      ASSERT_TRUE(done.ok()) << done.error().one_line();
    } else {
      auto done = admin().execute(db::Statement::raw("KILL " + n));
      ASSERT_TRUE(done.ok()) << done.error().one_line();
    }
    wait_gone(id);
  }

  base::Status add(db::Executor& executor, const std::string& id) {
    KIV_TRY(executor.execute(db::insert(note_tag::Model{id, db::utc_now(), "z1", "n1", "t"})));
    return {};
  }

  size_t count_tags() {
    auto rows = database().query(db::Select(note_tag::Entity{}).column(note_tag::Column::Id));
    EXPECT_TRUE(rows.ok()) << rows.error().one_line();
    return rows.ok() ? rows->size() : 0;
  }
};

// Between two statements the server closes the session: by an administrator's kill,
// or by its own idle timeout. The next statement works on a new session.
TEST_P(Reconnect, SessionClosedByTheServerIsOpenedAgainForTheNextStatement) {
  struct Case {
    std::string name;
    std::function<void(int64_t)> close;
  };
  const std::vector<Case> cases = {
      {"killed", [&](int64_t id) { kill(id); }},
      {"idle timeout",
       [&](int64_t id) {
         // Set on the session itself; the next lease takes the same idle connection.
         ASSERT_TRUE(database()
                         .execute(db::Statement::raw(backend() == db::Backend::Postgres
                                                         ? "SET idle_session_timeout = 500"
                                                         : "SET SESSION wait_timeout = 1"))
                         .ok());
         wait_gone(id);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int64_t before = session_id(database());
    c.close(before);
    if (HasFatalFailure()) return;
    clear_log();
    ASSERT_TRUE(add(database(), "after " + c.name).ok());
    EXPECT_NE(session_id(database()), before);
    EXPECT_NE(captured_log().find("the server closed a pooled database connection"),
              std::string::npos);
  }
  EXPECT_EQ(count_tags(), cases.size());
}

// A statement that meets the break fails with a connection error of one line, the
// transaction it was in stores nothing, and the next call works.
TEST_P(Reconnect, BreakInsideATransactionFailsItAndTheNextCallWorks) {
  std::string failure;
  base::Status done = database().with_transaction([&](db::Executor& tx) -> base::Status {
    KIV_TRY(add(tx, "a"));
    kill(session_id(tx));
    base::Status lost = add(tx, "b");
    EXPECT_FALSE(lost.ok());
    if (!lost.ok()) failure = lost.error().one_line();
    // Later statements of the transaction must not run on some other session.
    EXPECT_FALSE(add(database(), "c").ok());
    return lost;
  });
  ASSERT_FALSE(done.ok());
  EXPECT_TRUE(
      failure.starts_with("Connection Error: the connection to the database server was lost ("))
      << failure;
  EXPECT_EQ(failure.find('\n'), std::string::npos) << failure;
  EXPECT_EQ(failure.find("Connection failed."), std::string::npos) << failure;
  EXPECT_EQ(done.error().one_line(), failure);
  EXPECT_EQ(count_tags(), 0u);
  ASSERT_TRUE(add(database(), "d").ok());
  EXPECT_EQ(count_tags(), 1u);
}

KIV_BACKEND_SUITE(Reconnect);

}  // namespace
}  // namespace kiv_test
