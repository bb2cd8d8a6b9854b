// Row records on every back end: what an insert stores, what a read gives back, and the
// reads that must fail.
#include <chrono>
#include <string>

#include "db/entity.hpp"
#include "db/error.hpp"
#include "entity/entity/user.hpp"
#include "migration/bin/backend_suite/fixture.hpp"
#include "note-entity/entity/block.hpp"
#include "note-entity/entity/dir_name.hpp"
#include "note-entity/entity/dir_path.hpp"
#include "note-entity/entity/doc.hpp"
#include "note-entity/entity/file.hpp"
#include "note-entity/entity/note_tag.hpp"
#include "note-entity/entity/publish.hpp"
#include "note-entity/entity/zone.hpp"

namespace kiv_test {
namespace {

using namespace std::chrono_literals;
namespace user = entity::entity::user;
namespace zone = zeva_dizadu::entity::zone;
namespace note_tag = zeva_dizadu::entity::note_tag;
namespace dir_name = zeva_dizadu::entity::dir_name;
namespace dir_path = zeva_dizadu::entity::dir_path;
namespace block = zeva_dizadu::entity::block;
namespace doc = zeva_dizadu::entity::doc;
namespace file = zeva_dizadu::entity::file;
namespace publish = zeva_dizadu::entity::publish;
using zeva_dizadu::model::publish::PublishState;

// Inserts typed records, reads them back as records or as single raw cells, and compares both with
// the original values. `insert` and `read_all` cover the round trip through the record types,
// while `stored` reads one column directly, which shows the form the database really holds. Other
// tests write values past the record types with plain updates and expect the typed read to fail
// with an exact message. The constant is half a second past noon, not half past twelve, so the
// timestamps checked here carry a fraction.
const db::UtcDateTime kNoonAndAHalf =
    db::UtcDateTime{std::chrono::sys_days{std::chrono::year{2022} / 12 / 26}} + 12h + 500ms;

// Starts each test from a migrated schema without adding rows of its own; tests that compare whole
// tables count on finding just the rows they inserted.
class Entities : public BackendTest {
 protected:
  void SetUp() override {
    BackendTest::SetUp();
    // The base `SetUp` may have skipped or failed, which ends only that function, so the migration
    // must not go ahead without this check.
    if (IsSkipped() || HasFatalFailure()) return;
    migrate();
  }

  // Expects one affected row as well as success, so a statement that runs but stores nothing is
  // noticed.
  template <class Model>
  void insert(const Model& model) {
    auto done = database().execute(db::insert(model));
    ASSERT_TRUE(done.ok()) << done.error().one_line();
    EXPECT_EQ(*done, 1u);
  }

  // Every row of the table read into its record (all columns selected by name).
  template <class Entity, class Model>
  std::vector<Model> read_all() {
    // The select list comes from the entity's own column table, so a column named there but absent
    // from the migrated schema makes the query fail. After a failed read the result is empty and
    // the failure is already recorded.
    db::Select q{Entity{}};
    for (const auto& c : Entity::kColumns) q.column(db::Iden(c.name));
    auto rows = database().template fetch_all<Model>(q);
    EXPECT_TRUE(rows.ok()) << rows.error().one_line();
    return rows.ok() ? *rows : std::vector<Model>{};
  }

  // Reads the cell as T without going through the record type, so text and numbers appear as they
  // were stored. There is no filter, so the table must hold exactly one row when this is called.
  template <class T>
  T stored(db::Iden table, db::Iden column) {
    auto rows = database().query(db::Select(table).column(column));
    EXPECT_TRUE(rows.ok() && rows->size() == 1);
    auto value = rows->front().get<T>(column);
    EXPECT_TRUE(value.ok()) << value.error().one_line();
    return *value;
  }

  // Id and account are parameters because the uniqueness test varies them separately. The name
  // mixes Chinese and ASCII characters, and `Locked` is a named state, which a test later
  // overwrites with a number outside the enumeration.
  static user::Model a_user(std::string id, std::string account) {
    return user::Model{.id = std::move(id),
                       .create_at = 1671000000000,
                       .update_at = 1671000000000,
                       .account = std::move(account),
                       .name = "用户abcdef",
                       .password = "0123456789ABCDEF0123456789ABCDEF",
                       .salt = "aB3dE6gH",
                       .state = user::UserState::Locked,
                       .deleted = 0,
                       .delete_at = 1671000000001};
  }

  // The values are picked for their stored forms: `update_at` lies one microsecond after
  // `create_at` and needs more fraction digits, `toc` is a JSON null, and the keys of
  // `config_html` are given out of alphabetical order. The id is fixed, so two of these records
  // cannot be in the table together.
  static publish::Model a_publication(PublishState state) {
    return publish::Model{.id = "p1",
                          .create_at = kNoonAndAHalf,
                          .update_at = kNoonAndAHalf + 1us,
                          .deleted = 0,
                          .delete_at = 0,
                          .zone_id = "z1",
                          .state = state,
                          .slug = "",
                          .title = "书",
                          .logo = nlohmann::json::object(),
                          .navs = nlohmann::json::parse(R"([{"id":"n1","children":[]}])"),
                          .toc = nullptr,
                          .summary = "",
                          .fork_note = "",
                          .config_html = {{"pushGit", true}, {"htmlTpl", "default"}},
                          .config_pdf = "x",
                          .config_markdown = 3};
  }
};

TEST_P(Entities, EveryRecordReadsBackAsItWasInserted) {
  const user::Model u = a_user("u1", "kivora");
  const zone::Model z{"z1", kNoonAndAHalf, kNoonAndAHalf, "u1", "默认空间", 1};
  const note_tag::Model t{"t1", kNoonAndAHalf, "z1", "n1", std::string(32, 'x')};
  // One nanosecond on `update_at` and the blanks around the name must both survive: a column or
  // conversion that rounds or trims would break the comparison.
  const dir_name::Model d{"d1", kNoonAndAHalf, kNoonAndAHalf + 1ns, "z1", "__root", " a name "};
  // The id 7 is given explicitly and must be kept, although the table can also number its rows
  // itself. 65535 is the largest depth an unsigned 16-bit field can hold.
  const dir_path::Model p{7, kNoonAndAHalf, "__root", "d1", 65535};
  // The version is negative, in the key text as well as in the number, so the column has to be
  // signed.
  const block::Model b{"b1@-5",
                       "b1",
                       -5,
                       0,
                       "z1",
                       "paragraph",
                       nlohmann::json::parse(R"({"type":"p","content":[{"text":"hi"}]})"),
                       nlohmann::json::parse(R"(["n1","n1"])")};
  const doc::Model n{"n1@1671000000000",
                     "n1",
                     1671000000000,
                     1,
                     "z1",
                     "",
                     "note",
                     nlohmann::json::parse(R"({"ver":1,"body":[{"bid":"b1@-5"}]})"),
                     0,
                     "",
                     "",
                     "",
                     ""};
  // Sizes at the edges: 2^40 needs a 64-bit column, and 4294967295 is the largest unsigned 32-bit
  // value, which a signed 32-bit column could not hold.
  const file::Model f{"f1",
                      kNoonAndAHalf,
                      "z1",
                      "z1/ab/cd.png",
                      std::string(64, 'a'),
                      int64_t{1} << 40,
                      "cd.png",
                      ".png",
                      "image/png",
                      4294967295u,
                      0};
  const publish::Model pub = a_publication(PublishState::Read);

  insert(u);
  insert(z);
  insert(t);
  insert(d);
  insert(p);
  insert(b);
  insert(n);
  insert(f);
  insert(pub);

  // Each table received one record, so the whole table is compared with a vector of one. The extra
  // parentheses keep the comma between the template arguments from splitting the macro's
  // arguments.
  EXPECT_EQ((read_all<user::Entity, user::Model>()), std::vector{u});
  EXPECT_EQ((read_all<zone::Entity, zone::Model>()), std::vector{z});
  EXPECT_EQ((read_all<note_tag::Entity, note_tag::Model>()), std::vector{t});
  EXPECT_EQ((read_all<dir_name::Entity, dir_name::Model>()), std::vector{d});
  EXPECT_EQ((read_all<dir_path::Entity, dir_path::Model>()), std::vector{p});
  EXPECT_EQ((read_all<block::Entity, block::Model>()), std::vector{b});
  EXPECT_EQ((read_all<doc::Entity, doc::Model>()), std::vector{n});
  EXPECT_EQ((read_all<file::Entity, file::Model>()), std::vector{f});
  EXPECT_EQ((read_all<publish::Entity, publish::Model>()), std::vector{pub});
}

TEST_P(Entities, StoredFormsAreTheTextsAndNumbersOfTheSchema) {
  insert(a_publication(PublishState::Read));
  const db::Iden table{publish::Entity{}};
  // The fraction is written with as many digits as it needs in groups of three: 500 milliseconds
  // give `.500`, and one microsecond more gives `.500001`.
  EXPECT_EQ(stored<std::string>(table, publish::Column::CreateAt), "2022-12-26T12:00:00.500+00:00");
  EXPECT_EQ(stored<std::string>(table, publish::Column::UpdateAt),
            "2022-12-26T12:00:00.500001+00:00");
  // The keys come out sorted, although the record listed `pushGit` first, because nlohmann's
  // default object type orders its keys.
  EXPECT_EQ(stored<std::string>(table, publish::Column::ConfigHtml),
            R"({"htmlTpl":"default","pushGit":true})");
  // A JSON null is stored as the four-letter text `null`, not as an SQL NULL; reading a plain
  // string would not tell the same story for an empty cell.
  EXPECT_EQ(stored<std::string>(table, publish::Column::Toc), "null");
  EXPECT_EQ(stored<int64_t>(table, publish::Column::State), 1);

  // Both records share the id `p1` and `stored` wants a single row, so the first is deleted before
  // the second goes in.
  ASSERT_TRUE(database().execute(db::Delete(table)).ok());
  insert(a_publication(PublishState::Private));
  EXPECT_EQ(stored<int64_t>(table, publish::Column::State), 0);
}

TEST_P(Entities, AccountIsUniqueByExactText) {
  insert(a_user("u1", "kivora"));
  // The id differs from the first user's, so only the repeated account can cause the refusal.
  auto again = database().execute(db::insert(a_user("u2", "kivora")));
  ASSERT_FALSE(again.ok());
  EXPECT_TRUE(again.error().has_kind(db::kDatabaseError));
  EXPECT_TRUE(again.error().one_line().starts_with("Execution Error: "))
      << again.error().one_line();
  EXPECT_EQ((read_all<user::Entity, user::Model>()).size(), 1u);
  // `Kivora` differs from `kivora` by case alone and has to be accepted; a case-insensitive
  // collation on the column would reject it.
  insert(a_user("u3", "Kivora"));
  EXPECT_EQ((read_all<user::Entity, user::Model>()).size(), 2u);
}

TEST_P(Entities, RepeatedVersionKeyFailsAndKeepsTheStoredRow) {
  block::Model b{"b1@1", "b1", 1, 0, "z1", "p", {{"v", 1}}, nlohmann::json::array()};
  insert(b);
  block::Model other = b;
  // The data differs while the key stays `b1@1`, so the final read shows which of the two rows is
  // stored: an insert that replaced the old row would leave 2 in place of 1.
  other.data = {{"v", 2}};
  EXPECT_FALSE(database().execute(db::insert(other)).ok());
  EXPECT_EQ((read_all<block::Entity, block::Model>()), std::vector{b});
}

TEST_P(Entities, StoredStateOutsideItsEnumerationFailsTheRead) {
  insert(a_user("u1", "kivora"));
  insert(a_publication(PublishState::Read));
  // A bare number gets past the enum type, and the column accepts it. Without a condition the
  // update reaches the whole table, which is one row here. The error then has to come from the
  // conversion while reading.
  ASSERT_TRUE(database().execute(db::Update(user::Entity{}).set(user::Column::State, -1)).ok());
  ASSERT_TRUE(
      database().execute(db::Update(publish::Entity{}).set(publish::Column::State, 2)).ok());

  auto users = database().fetch_all<user::Model>(db::Select(user::Entity{}));
  ASSERT_FALSE(users.ok());
  EXPECT_EQ(users.error().one_line(), "Type Error: unexpected value for UserState enum: -1");
  auto pubs = database().fetch_all<publish::Model>(db::Select(publish::Entity{}));
  ASSERT_FALSE(pubs.ok());
  EXPECT_EQ(pubs.error().one_line(), "Type Error: unexpected value for PublishState enum: 2");

  // A read that leaves the state out is not touched by it.
  auto accounts = database().query(db::Select(user::Entity{}).column(user::Column::Account));
  ASSERT_TRUE(accounts.ok());
  EXPECT_EQ(*accounts->front().get<std::string>(user::Column::Account), "kivora");
}

TEST_P(Entities, WrongStorageTypeAndRangeFailTheRead) {
  insert(zone::Model{"z1", kNoonAndAHalf, kNoonAndAHalf, "u1", "默认空间", 0});
  auto rows = database().query(db::Select(zone::Entity{}).columns({zone::Column::CreateAt}));
  ASSERT_TRUE(rows.ok());
  // The timestamp is stored as text, so asking for an integer must give an error naming the column
  // and both types, not a number parsed from the leading digits.
  auto as_number = rows->front().get<int64_t>(zone::Column::CreateAt);
  ASSERT_FALSE(as_number.ok());
  EXPECT_EQ(as_number.error().one_line(),
            R"(Type Error: column "create_at" holds text, expected 64-bit integer)");

  // A depth beyond 16 bits is refused by the column (MySQL) or by the read.
  insert(dir_path::Model{1, kNoonAndAHalf, "a", "b", 0});
  auto wide =
      database().execute(db::Update(dir_path::Entity{}).set(dir_path::Column::Depth, 70000));
  // Where the column takes 70000, the read has to refuse it: cut down to 16 bits it would silently
  // become 4464 (70000 - 65536).
  if (wide.ok()) {
    auto read = database().fetch_all<dir_path::Model>(db::Select(dir_path::Entity{}));
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(
        read.error().one_line(),
        R"(Type Error: column "depth" holds 70000, out of range for unsigned 16-bit integer)");
  } else {
    // Only MySQL may refuse the write itself; on another back end a failed update is an error of
    // its own, shown with its message.
    EXPECT_EQ(backend(), db::Backend::MySql) << wide.error().one_line();
  }
}

TEST_P(Entities, AutoIncrementIdsOnlyGrow) {
  const db::Iden table{dir_path::Entity{}};
  auto add = [&] {
    db::Insert q(table);
    // The id is left out so that the database assigns it. The timestamp is plain text here and is
    // not read back, as `ids` selects the id column alone.
    q.columns({dir_path::Column::CreateAt, dir_path::Column::Ancestor, dir_path::Column::Descendant,
               dir_path::Column::Depth})
        .values({"2022-12-26 12:00:00.500 UTC", "__root", "d", 0});
    ASSERT_TRUE(database().execute(q).ok());
  };
  auto ids = [&] {
    std::vector<int64_t> out;
    auto rows = database().query(
        db::Select(table).column(dir_path::Column::Id).order_by(dir_path::Column::Id));
    for (const auto& r : *rows) out.push_back(*r.get<int64_t>(dir_path::Column::Id));
    return out;
  };
  add();
  add();
  add();
  const std::vector<int64_t> first = ids();
  ASSERT_EQ(first.size(), 3u);
  // The highest ids have to be the deleted ones. With 1, 2 and 3 stored, numbering by the largest
  // remaining id plus one would hand out 2 again, whereas a counter that only grows gives at least
  // 4.
  ASSERT_TRUE(database()
                  .execute(db::Delete(table).where(
                      db::is_in(dir_path::Column::Id, std::vector{first[1], first[2]})))
                  .ok());
  add();
  const std::vector<int64_t> after = ids();
  ASSERT_EQ(after.size(), 2u);
  // The list is sorted, so `after[0]` is the surviving first row and `after[1]` the new one, which
  // must lie above even the deleted ids.
  EXPECT_GT(after[1], first[2]);
}

KIV_BACKEND_SUITE(Entities);

}  // namespace
}  // namespace kiv_test
