// The statement builder and the statement log on every back end: one statement text
// per builder call, the same rows back everywhere.
#include <string>
#include <vector>

#include "db/entity.hpp"
#include "entity/entity/user.hpp"
#include "migration/bin/backend_suite/fixture.hpp"
#include "note-entity/entity/doc.hpp"
#include "note-entity/entity/note_tag.hpp"

namespace kiv_test {
namespace {

namespace doc = zeva_dizadu::entity::doc;
namespace user = entity::entity::user;
namespace note_tag = zeva_dizadu::entity::note_tag;

// Every test starts from the same five doc rows, built in SetUp, and most describe their doc query
// by adding conditions to docs() and comparing the result of keys() with literal version keys.
// Changing a seeded row therefore changes the expected lists and counts in several tests.
class Statements : public BackendTest {
 protected:
  void SetUp() override {
    BackendTest::SetUp();
    // A skip or fatal failure in the base SetUp returns only from that call, so it has to be
    // checked here before the database is used.
    if (IsSkipped() || HasFatalFailure()) return;
    migrate();
    // Five versions of two notes; the last of each is flagged latest.
    for (int i = 1; i <= 5; ++i) {
      // Versions 1 to 3 belong to note_a and 4 to 5 to note_b, giving the keys note_a@1 to
      // note_a@3, then note_b@4 and note_b@5.
      const std::string id = i <= 3 ? "note_a" : "note_b";
      // The counter also serves as the creation time, so ordering by CreateAt follows the number
      // after the @. Versions 3 and 5 carry the latest flag, and the even ones, 2 and 4, have the
      // source "web".
      doc::Model m{id + "@" + std::to_string(i),
                   id,
                   i,
                   0,
                   "z1",
                   "",
                   "note",
                   nlohmann::json::object(),
                   static_cast<uint8_t>(i == 3 || i == 5),
                   "title " + std::to_string(i),
                   "",
                   i % 2 == 0 ? "web" : "",
                   ""};
      ASSERT_TRUE(database().execute(db::insert(m)).ok());
    }
  }

  // Returns the version keys in the order the rows arrived; the query must select IdKey. A failed
  // query also yields an empty list, but it is recorded as a test failure first, so a test that
  // expects no rows cannot pass on an error.
  std::vector<std::string> keys(const db::Select& q) {
    std::vector<std::string> out;
    auto rows = database().query(q);
    EXPECT_TRUE(rows.ok()) << rows.error().one_line();
    if (!rows.ok()) return out;
    for (const auto& r : *rows) out.push_back(*r.get<std::string>(doc::Column::IdKey));
    return out;
  }

  // Builds a fresh select by value on each call, so a test can chain onto it without affecting the
  // next one. Further where calls narrow the zone condition rather than replace it.
  static db::Select docs() {
    db::Select q{doc::Entity{}};
    q.column(doc::Column::IdKey).where(db::eq(doc::Column::ZoneId, "z1"));
    return q;
  }
};

TEST_P(Statements, ConditionsOrderAndPagingGiveTheSameRowsEverywhere) {
  EXPECT_EQ(keys(docs().where(db::eq(doc::Column::Latest, 1)).order_by(doc::Column::CreateAt)),
            (std::vector<std::string>{"note_a@3", "note_b@5"}));
  // The unknown id "x" matches nothing and must not disturb the match on note_b; descending time
  // puts version 5 before 4.
  EXPECT_EQ(keys(docs()
                     .where(db::is_in(doc::Column::Id, std::vector<std::string>{"note_b", "x"}))
                     .order_by(doc::Column::CreateAt, db::Order::Desc)),
            (std::vector<std::string>{"note_b@5", "note_b@4"}));
  // An empty list must still give a statement that runs and matches no row, although MySQL and
  // PostgreSQL reject a literal IN ().
  EXPECT_EQ(keys(docs().where(db::is_in(doc::Column::Id, std::vector<std::string>{}))),
            std::vector<std::string>{});
  // All five titles contain "itle", so the source condition alone narrows the rows to versions 2
  // and 4.
  EXPECT_EQ(keys(docs()
                     .where(db::all({db::like(doc::Column::Title, "%itle%"),
                                     db::eq(doc::Column::Source, "web")}))
                     .order_by(doc::Column::CreateAt)),
            (std::vector<std::string>{"note_a@2", "note_b@4"}));
  // In time order, offset 1 skips note_a@1 and limit 2 takes the next two versions.
  EXPECT_EQ(keys(docs().order_by(doc::Column::CreateAt).limit(2).offset(1)),
            (std::vector<std::string>{"note_a@2", "note_a@3"}));
  // An offset without a limit is a case of its own: SQLite and MySQL have no OFFSET clause without
  // LIMIT. Skipping four of the five rows leaves the last.
  EXPECT_EQ(keys(docs().order_by(doc::Column::CreateAt).offset(4)),
            (std::vector<std::string>{"note_b@5"}));
}

TEST_P(Statements, UpdateAndDeleteCountTheRowsTheyChange) {
  // The two conditions must both hold. Three rows belong to note_a but only version 3 is flagged,
  // so the count is 1; had the second where replaced the first, note_b@5 would be cleared too. The
  // matched row really changes from 1 to 0, so counting matched or changed rows gives the same
  // number.
  auto cleared = database().execute(db::Update(doc::Entity{})
                                        .set(doc::Column::Latest, 0)
                                        .where(db::eq(doc::Column::Id, "note_a"))
                                        .where(db::eq(doc::Column::Latest, 1)));
  ASSERT_TRUE(cleared.ok()) << cleared.error().one_line();
  EXPECT_EQ(*cleared, 1u);
  EXPECT_EQ(keys(docs().where(db::eq(doc::Column::Latest, 1))),
            (std::vector<std::string>{"note_b@5"}));
  auto removed =
      database().execute(db::Delete(doc::Entity{}).where(db::eq(doc::Column::Id, "note_b")));
  ASSERT_TRUE(removed.ok());
  EXPECT_EQ(*removed, 2u);
}

TEST_P(Statements, CountsReadAsIntegersOnEveryBackEnd) {
  // Raw text bypasses the builder's quoting, so the identifier quotes are chosen by hand:
  // backticks for MySQL, double quotes for the others.
  auto rows =
      database().query(db::Statement::raw(std::string("SELECT count(*) AS n FROM ") +
                                          (backend() == db::Backend::MySql ? "`doc`" : "\"doc\"")));
  ASSERT_TRUE(rows.ok()) << rows.error().one_line();
  EXPECT_EQ(*rows->front().get<int64_t>(db::Iden("n")), 5);
}

TEST_P(Statements, LogShowsStatementTextsAndNeverBoundValues) {
  const std::string marker = "marker-7f3a9c-secret";
  // Drops what SetUp logged, so the checks below see only this test's statements.
  clear_log();
  note_tag::Model tag{"t1", db::utc_now(), "z1", "note_a", marker};
  ASSERT_TRUE(database().execute(db::insert(tag)).ok());
  // Filtering on the tag sends the marker as a condition value too, not just as an inserted one.
  auto found = database().query(db::Select(note_tag::Entity{})
                                    .column(note_tag::Column::Id)
                                    .where(db::eq(note_tag::Column::Tag, marker)));
  ASSERT_TRUE(found.ok());
  ASSERT_EQ(found->size(), 1u);
  // A failing statement logs its text too, and its error does not echo the value.
  auto failed = database().execute(db::insert(tag));
  ASSERT_FALSE(failed.ok());

  const std::string log = captured_log();
  EXPECT_EQ(log.find(marker), std::string::npos) << log;
  const std::string q = backend() == db::Backend::MySql ? "`" : "\"";
  // The select binds a single value, so its condition appears in the log as = ? on SQLite and =
  // :p1 on the servers.
  const std::string p1 = backend() == db::Backend::Sqlite ? "?" : ":p1";
  EXPECT_NE(log.find("INSERT INTO " + q + "note_tag" + q), std::string::npos) << log;
  EXPECT_NE(log.find(" = " + p1), std::string::npos) << log;
  EXPECT_NE(log.find("rows_returned=1"), std::string::npos) << log;
  if (backend() == db::Backend::Sqlite) {
    // The servers' duplicate-key messages quote the key ("Key (id)=(t1) already
    // exists", "Duplicate entry 't1'"); SQLite names only the constraint.
    EXPECT_EQ(failed.error().one_line(), "Execution Error: UNIQUE constraint failed: note_tag.id");
  }
}

TEST_P(Statements, TextsKeepEveryCharacter) {
  // Mixes quotes, a backslash, a comment opener, a line break, multi-byte characters and both
  // placeholder spellings. The value is stored, compared in a condition and read back, so damage
  // in either direction shows up as a missing row or a different text.
  const std::string awkward = "it's \"q\" \\ ;-- \n 汉字🙂 :p1 ?";
  note_tag::Model tag{"t1", db::utc_now(), "z1", "note_a", awkward};
  ASSERT_TRUE(database().execute(db::insert(tag)).ok());
  auto rows = database().query(db::Select(note_tag::Entity{})
                                   .column(note_tag::Column::Tag)
                                   .where(db::eq(note_tag::Column::Tag, awkward)));
  ASSERT_TRUE(rows.ok()) << rows.error().one_line();
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ(*rows->front().get<std::string>(note_tag::Column::Tag), awkward);
}

// Error texts go into replies and log lines: one line each, without the driver's
// preambles, and a key conflict names the key, never the value that clashed.
TEST_P(Statements, ErrorTextsAreOneLineAndNameTheKeyNotTheValue) {
  // A value that looks like the end of MySQL's duplicate-key text.
  const std::string marker = "v' for key 'k9";
  // The marker is the primary key here, so inserting the same model twice makes it the clashing
  // value.
  note_tag::Model tag{marker, db::utc_now(), "z1", "note_a", "t"};
  ASSERT_TRUE(database().execute(db::insert(tag)).ok());
  auto duplicate = database().execute(db::insert(tag));
  ASSERT_FALSE(duplicate.ok());
  // MySQL's own message would read: Duplicate entry 'v' for key 'k9' for key 'PRIMARY'. Cutting at
  // the first "for key" would report k9, a piece of the value, so the expected text requires the
  // last one.
  const std::string expected_duplicate =
      backend() == db::Backend::Sqlite ? "Execution Error: UNIQUE constraint failed: note_tag.id"
      : backend() == db::Backend::Postgres
          ? "Execution Error: duplicate key value violates unique constraint \"note_tag_pkey\""
          : "Execution Error: Duplicate entry for key 'PRIMARY'";
  EXPECT_EQ(duplicate.error().one_line(), expected_duplicate);

  struct Case {
    std::string name;
    base::Error error;
    std::string starts_with;
  };
  // All the failing calls run while this list is built, before the first check. The syntax case
  // has a line break in its SQL, so an error that quotes the statement could span two lines. With
  // mode=rw SQLite does not create a missing file, which makes its connection fail like the
  // servers' refused ones.
  const std::vector<Case> cases = {
      {"duplicate key", duplicate.error(), "Execution Error: "},
      {"syntax", database().query(db::Statement::raw("SELEC 1\n  FROM nowhere")).error(),
       "Query Error: "},
      {"missing table",
       database().query(db::Select(db::Iden("no_such_table")).column(db::Iden("x"))).error(),
       "Query Error: "},
      {"refused connection",
       db::Database::connect(backend() == db::Backend::Sqlite
                                 ? "sqlite:///no/such/folder/x.db?mode=rw"
                             : backend() == db::Backend::Postgres ? "postgres://u:p@127.0.0.1:1/db"
                                                                  : "mysql://u:p@127.0.0.1:1/db")
           .error(),
       "Connection Error: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text = c.error.one_line();
    EXPECT_TRUE(text.starts_with(c.starts_with)) << text;
    EXPECT_EQ(text.find('\n'), std::string::npos) << text;
    EXPECT_EQ(text.find(marker), std::string::npos) << text;
    // Fragments of driver preambles and of PostgreSQL's multi-line reports, whose DETAIL part is
    // where a clashing key gets quoted.
    for (const char* noise :
         {"Cannot ", "Fatal error", "Connection failed.", "ERROR:", "DETAIL", "LINE 1", "^"}) {
      EXPECT_EQ(text.find(noise), std::string::npos) << noise << " in " << text;
    }
  }
}

// Text compares byte for byte on every back end: trailing blanks are significant in
// conditions and in keys, the unique account included.
TEST_P(Statements, TrailingBlanksAreSignificantInComparisonsAndKeys) {
  // Under a collation that ignores trailing blanks, the second insert would already fail as a
  // duplicate key. The tag repeats the id, so the look-ups below can tell which row came back.
  for (const char* id : {"e2", "e2 ", "e2  "}) {
    note_tag::Model tag{id, db::utc_now(), "z1", "note_a", id};
    auto stored = database().execute(db::insert(tag));
    EXPECT_TRUE(stored.ok()) << "'" << id << "': " << stored.error().one_line();
  }
  for (const char* id : {"e2", "e2 ", "e2  "}) {
    auto rows = database().query(db::Select(note_tag::Entity{})
                                     .column(note_tag::Column::Tag)
                                     .where(db::eq(note_tag::Column::Id, id)));
    ASSERT_TRUE(rows.ok()) << rows.error().one_line();
    // A comparison that pads blanks would return all three rows here.
    ASSERT_EQ(rows->size(), 1u) << "'" << id << "'";
    EXPECT_EQ(*rows->front().get<std::string>(note_tag::Column::Tag), id);
  }
  // The ids differ from each other as well, so the unique account is tested separately from the
  // primary key, and the id found below shows which account matched.
  for (const char* account : {"tester", "tester "}) {
    user::Model m{.id = std::string("id-") + account, .account = account, .name = "n"};
    auto stored = database().execute(db::insert(m));
    EXPECT_TRUE(stored.ok()) << "'" << account << "': " << stored.error().one_line();
  }
  auto found = database().query(db::Select(user::Entity{})
                                    .column(user::Column::Id)
                                    .where(db::eq(user::Column::Account, "tester ")));
  ASSERT_TRUE(found.ok()) << found.error().one_line();
  ASSERT_EQ(found->size(), 1u);
  EXPECT_EQ(*found->front().get<std::string>(user::Column::Id), "id-tester ");
}

KIV_BACKEND_SUITE(Statements);

}  // namespace
}  // namespace kiv_test
