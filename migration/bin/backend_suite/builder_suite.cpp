// The statement builder's shapes on every back end: the same rows back everywhere, and
// aggregates, joined columns and NULLs read the same way.
#include <optional>
#include <string>
#include <vector>

#include "db/entity.hpp"
#include "migration/bin/backend_suite/fixture.hpp"
#include "note-entity/entity/dir_path.hpp"
#include "note-entity/entity/doc.hpp"
#include "note-entity/entity/file.hpp"
#include "note-entity/entity/zone.hpp"

namespace kiv_test {
namespace {

namespace dir_path = zeva_dizadu::entity::dir_path;
namespace doc = zeva_dizadu::entity::doc;
namespace file = zeva_dizadu::entity::file;
namespace zone = zeva_dizadu::entity::zone;
using Strings = std::vector<std::string>;

// Runs statements made by the query builder against a real database and compares the rows with
// literal expectations, so one set of expected values has to hold on each back end the suite runs
// on. `SetUp` migrates the schema and seeds a few zones and notes, which the tests then select,
// join, change and delete. Many checks start from `notes()`, add a condition and hand the query to
// `texts()`, which executes it and flattens one column to strings. The constants here are aliases:
// a query labels a computed or joined column with one, and the same identifier is used afterwards
// to read the cell.
const db::Iden kN("n");
// Labels the sum over `Latest` in the grouped query, so it holds the number of notes whose flag is
// 1 and has nothing to do with titles.
const db::Iden kTitled("titled");
const db::Iden kFirst("first");
const db::Iden kLast("last");
const db::Iden kBytes("bytes");
const db::Iden kZoneName("zone_name");

// The expected lists in the tests are written against the rows seeded here, so changing a zone,
// title, flag or position means working those lists out again.
class Builder : public BackendTest {
 protected:
  void SetUp() override {
    BackendTest::SetUp();
    // A skip or a fatal failure inside the base `SetUp` returns only from that function, so it is
    // checked again here before the migration and the inserts touch the database.
    if (IsSkipped() || HasFatalFailure()) return;
    migrate();
    add(zone::Model{"z1", db::utc_now(), db::utc_now(), "u1", "one", 1});
    add(zone::Model{"z2", db::utc_now(), db::utc_now(), "u1", "two", 0});
    // Six notes in zones z1, z2 and z9, which has no zone row. Their titles hold the
    // wildcards and the escape character of LIKE as plain characters.
    const struct {
      const char* id;
      const char* zone;
      const char* title;
      uint8_t latest;
    } notes[] = {{"n1", "z1", "50% off", 1}, {"n2", "z1", "50 percent off", 0},
                 {"n3", "z1", "a_b", 1},     {"n4", "z2", "axb", 1},
                 {"n5", "z2", "wow!", 0},    {"n6", "z9", "wow", 1}};
    // `at` becomes both CreateAt and the number in the version key: the notes get 1 to 6 in array
    // order, from `n1@1` to `n6@6`. Conditions on CreateAt and the sort in `notes()` rely on these
    // numbers.
    int64_t at = 0;
    for (const auto& n : notes) {
      ++at;
      add(doc::Model{std::string(n.id) + "@" + std::to_string(at), n.id, at, 0, n.zone, "", "note",
                     nlohmann::json::object(), n.latest, n.title, "", "", ""});
    }
  }

  // A failed ASSERT leaves only this helper, not its caller. When it happens during `SetUp`,
  // GoogleTest skips the test body because a fatal failure is already recorded.
  template <class Model>
  void add(const Model& model) {
    auto done = database().execute(db::insert(model));
    ASSERT_TRUE(done.ok()) << done.error().one_line();
  }

  // The `column` text of every row of `q`.
  Strings texts(const db::Select& q, db::Iden column = db::Iden("id")) {
    Strings out;
    auto rows = database().query(q);
    EXPECT_TRUE(rows.ok()) << rows.error().one_line();
    // An empty list is also a valid answer, so the expectation above is what tells a failed query
    // from one that matched nothing.
    if (!rows.ok()) return out;
    for (const auto& r : *rows) {
      // Reading as an optional lets an SQL NULL through as a value, shown as the text `NULL`,
      // while `?` marks a cell that could not be read. Both keep their place in the list, so one
      // bad cell does not shift the others.
      auto text = r.get<std::optional<std::string>>(column);
      EXPECT_TRUE(text.ok()) << text.error().one_line();
      out.push_back(text.ok() ? text->value_or("NULL") : "?");
    }
    return out;
  }

  // A cell read strictly as T; a failed read fails the test with its error.
  template <class T>
  static T cell(const db::Row& row, db::Iden column) {
    auto value = row.get<T>(column);
    // EXPECT is needed because GoogleTest's fatal assertions only work in functions returning
    // void. A default T is returned after a failure, so the caller's other checks still run.
    EXPECT_TRUE(value.ok()) << value.error().one_line();
    return value.ok() ? *value : T{};
  }

  // Returns a new select by value, so each case adds its own conditions and none carry over to the
  // next. The sort makes the order of the expected ids certain.
  static db::Select notes() {
    db::Select q{doc::Entity{}};
    q.column(doc::Column::Id).order_by(doc::Column::CreateAt);
    return q;
  }
};

TEST_P(Builder, ComparisonsAlternativesAndNegationsSelectTheSameRows) {
  using C = doc::Column;
  // In `gt ne`, CreateAt above 4 gives n5 and n6, and n6 drops out because it is in z9. In `negate
  // any`, n1 to n3 drop out for their zone and n5 for its flag of 0, leaving n4 and n6. Empty
  // lists have a fixed meaning: `not_in` nothing accepts all rows, `any` of nothing accepts none.
  // `columns` compares two columns of the same row rather than a column with a value.
  const struct {
    const char* name;
    db::Cond cond;
    Strings ids;
  } cases[] = {
      {"lt", db::lt(C::CreateAt, 2), {"n1"}},
      {"le ge", db::all({db::ge(C::CreateAt, 2), db::le(C::CreateAt, 3)}), {"n2", "n3"}},
      {"gt ne", db::all({db::gt(C::CreateAt, 4), db::ne(C::ZoneId, "z9")}), {"n5"}},
      {"any", db::any({db::eq(C::Id, "n1"), db::eq(C::ZoneId, "z9")}), {"n1", "n6"}},
      {"negate any",
       db::negate(db::any({db::eq(C::ZoneId, "z1"), db::eq(C::Latest, 0)})),
       {"n4", "n6"}},
      {"not in", db::not_in(C::ZoneId, Strings{"z1", "z2"}), {"n6"}},
      {"empty not in", db::not_in(C::Id, Strings{}), {"n1", "n2", "n3", "n4", "n5", "n6"}},
      {"empty any", db::any({}), {}},
      {"columns", db::eq(C::Id, C::Title), {}},
      {"is not null", db::is_not_null(C::Title), {"n1", "n2", "n3", "n4", "n5", "n6"}},
  };
  for (const auto& c : cases) EXPECT_EQ(texts(notes().where(c.cond)), c.ids) << c.name;
}

TEST_P(Builder, EscapedLikeMatchesWildcardCharactersLiterally) {
  using C = doc::Column;
  // `contains` takes its text literally, while `like` takes a pattern: `50%` finds n1 alone in the
  // first and n1 and n2 in the second. The `like_escaped` cases mix both: an escaped `!` matches
  // that very character, and the unescaped `_` after `wow` demands a fourth character, so `wow!`
  // matches and `wow` does not.
  const struct {
    db::Cond cond;
    Strings ids;
  } cases[] = {
      {db::contains(C::Title, "50%"), {"n1"}},
      {db::like(C::Title, "50%"), {"n1", "n2"}},
      {db::contains(C::Title, "_"), {"n3"}},
      {db::like(C::Title, "a_b"), {"n3", "n4"}},
      {db::contains(C::Title, "!"), {"n5"}},
      {db::like_escaped(C::Title, "wow" + db::escape_like("!")), {"n5"}},
      {db::like_escaped(C::Title, db::escape_like("wow") + "_"), {"n5"}},
      {db::contains(C::Title, ""), {"n1", "n2", "n3", "n4", "n5", "n6"}},
  };
  for (const auto& c : cases) EXPECT_EQ(texts(notes().where(c.cond)), c.ids);
}

TEST_P(Builder, AggregatesReadAsIntegersByTheirAliases) {
  // The first size is 2^40, so the total of 1099511627781 does not fit in 32 bits and any
  // narrowing on the way back would show.
  add(file::Model{"f1", db::utc_now(), "z1", "k1", "h", int64_t{1} << 40, "", "", "", 0, 0});
  add(file::Model{"f2", db::utc_now(), "z1", "k2", "h", 5, "", "", "", 0, 0});
  auto sizes = database().query(db::Select(file::Entity{})
                                    .column(db::sum(file::Column::Size), kBytes)
                                    .column(db::count_all(), kN)
                                    .where(db::eq(file::Column::ZoneId, "z1")));
  ASSERT_TRUE(sizes.ok()) << sizes.error().one_line();
  EXPECT_EQ(cell<int64_t>(sizes->front(), kBytes), (int64_t{1} << 40) + 5);
  EXPECT_EQ(cell<int64_t>(sizes->front(), kN), 2);

  // Over no row: a count of 0, a NULL sum and NULL extremes.
  auto none = database().query(db::Select(file::Entity{})
                                   .column(db::sum(file::Column::Size), kBytes)
                                   .column(db::count_all(), kN)
                                   .column(db::max(file::Column::Width), kLast)
                                   .where(db::eq(file::Column::ZoneId, "nowhere")));
  ASSERT_TRUE(none.ok()) << none.error().one_line();
  // An aggregate without GROUP BY yields one row even when nothing matches, which is why `front()`
  // has a row to read here.
  EXPECT_EQ(cell<int64_t>(none->front(), kN), 0);
  EXPECT_EQ(cell<std::optional<int64_t>>(none->front(), kBytes), std::nullopt);
  EXPECT_EQ(cell<std::optional<int64_t>>(none->front(), kLast), std::nullopt);

  // Sorts by the alias of the count, then by zone. For z1 the values are 3 notes, 2 of them
  // flagged (n1 and n3), the lowest CreateAt 1 and the greatest title `a_b`, since letters sort
  // after the digits that start the other two.
  auto groups = database().query(db::Select(doc::Entity{})
                                     .column(doc::Column::ZoneId)
                                     .column(db::count_all(), kN)
                                     .column(db::sum(doc::Column::Latest), kTitled)
                                     .column(db::min(doc::Column::CreateAt), kFirst)
                                     .column(db::max(doc::Column::Title), kLast)
                                     .group_by(doc::Column::ZoneId)
                                     .order_by(kN, db::Order::Desc)
                                     .order_by(doc::Column::ZoneId));
  ASSERT_TRUE(groups.ok()) << groups.error().one_line();
  // Fields are filled by position, both from the rows and in the expected list, so their order has
  // to match the braces: swapping two of the same type would still compile.
  struct Group {
    std::string zone, last;
    int64_t n, latest, first;
    bool operator==(const Group&) const = default;
  };
  std::vector<Group> got;
  for (const auto& r : *groups) {
    got.push_back({cell<std::string>(r, doc::Column::ZoneId), cell<std::string>(r, kLast),
                   cell<int64_t>(r, kN), cell<int64_t>(r, kTitled), cell<int64_t>(r, kFirst)});
  }
  EXPECT_EQ(got, (std::vector<Group>{
                     {"z1", "a_b", 3, 2, 1}, {"z2", "wow!", 2, 1, 4}, {"z9", "wow", 1, 1, 6}}));
}

TEST_P(Builder, JoinsPairRowsAndLeftJoinsReadNullForTheUnmatched) {
  const db::TableRef notes_table(doc::Entity{}, db::Iden("d"));
  // Both tables have an id column, so the columns are qualified by table; the notes go by the
  // alias `d`, the zones by their own name.
  const db::ColumnRef note_id(notes_table, doc::Column::Id);
  const db::ColumnRef note_zone(notes_table, doc::Column::ZoneId);
  const db::ColumnRef zone_id(zone::Entity{}, zone::Column::Id);
  // Builds a new select for each call, leaving the kind of join and the filter to the check. The
  // zone's name gets an alias, while the note's id is read under `id`, the default column of
  // `texts()`.
  auto joined = [&] {
    db::Select q(notes_table);
    q.column(note_id).column(db::ColumnRef(zone::Entity{}, zone::Column::Name), kZoneName);
    q.order_by(db::ColumnRef(notes_table, doc::Column::CreateAt));
    return q;
  };
  EXPECT_EQ(texts(joined().join(zone::Entity{}, note_zone, zone_id)),
            (Strings{"n1", "n2", "n3", "n4", "n5"}));
  EXPECT_EQ(texts(joined()
                      .join(zone::Entity{}, note_zone, zone_id)
                      .where(db::eq(db::ColumnRef(zone::Entity{}, zone::Column::IsDefault), 0)),
                  kZoneName),
            (Strings{"two", "two"}));
  EXPECT_EQ(texts(joined().left_join(zone::Entity{}, note_zone, zone_id), kZoneName),
            (Strings{"one", "one", "one", "two", "two", "NULL"}));
  // Filtering for a NULL zone id after the left join keeps just the notes without a partner: n6,
  // whose zone z9 has no row.
  EXPECT_EQ(
      texts(joined().left_join(zone::Entity{}, note_zone, zone_id).where(db::is_null(zone_id))),
      (Strings{"n6"}));
}

TEST_P(Builder, IncrementsAndConditionalDeletesChangeTheRowsTheyMatch) {
  using C = doc::Column;
  // One update changes two columns in opposite directions: ForkFrom goes from 0 to 7 in both
  // notes, CreateAt from 1 to 0 in n1 and from 4 to 3 in n4.
  auto raised = database().execute(db::Update(doc::Entity{})
                                       .increment(C::ForkFrom, 7)
                                       .increment(C::CreateAt, -1)
                                       .where(db::any({db::eq(C::Id, "n1"), db::eq(C::Id, "n4")})));
  ASSERT_TRUE(raised.ok()) << raised.error().one_line();
  EXPECT_EQ(*raised, 2u);
  EXPECT_EQ(texts(notes().where(db::gt(C::ForkFrom, 0))), (Strings{"n1", "n4"}));
  // The two `where` calls must combine with AND: n3 also has CreateAt 3 but ForkFrom 0, and n1 has
  // ForkFrom 7 but CreateAt 0, so n4 alone meets both.
  EXPECT_EQ(texts(notes().where(db::eq(C::ForkFrom, 7)).where(db::eq(C::CreateAt, 3))),
            (Strings{"n4"}));

  // Outside z1 are n4, n5 and n6; n5 stays because its flag is 0, so two rows go.
  auto removed = database().execute(db::Delete(doc::Entity{})
                                        .where(db::negate(db::eq(C::ZoneId, "z1")))
                                        .where(db::eq(C::Latest, 1)));
  ASSERT_TRUE(removed.ok()) << removed.error().one_line();
  EXPECT_EQ(*removed, 2u);
  EXPECT_EQ(texts(notes()), (Strings{"n1", "n2", "n3", "n5"}));
}

// What the builder leaves to raw SQL (an INSERT ... SELECT over the closure table) is
// written through a SqlWriter with bound values, and a table read twice under aliases.
TEST_P(Builder, RawSqlWithBoundValuesAndSelfJoinsUnderAliases) {
  using C = dir_path::Column;
  const db::Iden table{dir_path::Entity{}};
  auto link = [&](const char* ancestor, const char* descendant, uint16_t depth) {
    db::Insert q(table);
    q.columns({C::CreateAt, C::Ancestor, C::Descendant, C::Depth})
        .values({db::utc_now(), ancestor, descendant, depth});
    ASSERT_TRUE(database().execute(q).ok());
  };
  // Each row says that a descendant lies `depth` levels below an ancestor, and a folder is its own
  // ancestor at depth 0. Folder `a` therefore has two rows, one under `__root` and one under
  // itself.
  link("__root", "__root", 0);
  link("__root", "a", 1);
  link("a", "a", 0);

  // The new folder's rows under every ancestor of its parent; the ids are awkward texts
  // that would break a statement they were spliced into.
  const std::string child = "b'); DROP TABLE dir_path; --";
  // The writer is created for the connected back end. Names go through `iden` and values through
  // `bind`, and the selected expressions have to follow the order of the INSERT's column list.
  db::SqlWriter sql(database().backend());
  sql.text("INSERT INTO ").iden(table).text(" (").iden(C::Ancestor).text(", ");
  sql.iden(C::Descendant).text(", ").iden(C::Depth).text(", ").iden(C::CreateAt);
  sql.text(") SELECT ").iden(C::Ancestor).text(", ").bind(child).text(", ").iden(C::Depth);
  sql.text(" + 1, ").bind(db::utc_now()).text(" FROM ").iden(table).text(" WHERE ");
  // Renders the condition into the same writer, so its value joins those bound before it. The two
  // rows ending in `a` become (`__root`, child, 2) and (`a`, child, 1).
  db::eq(C::Descendant, "a").render(sql);
  auto inserted = database().execute(std::move(sql).finish());
  ASSERT_TRUE(inserted.ok()) << inserted.error().one_line();
  EXPECT_EQ(*inserted, 2u);

  const db::TableRef up(dir_path::Entity{}, db::Iden("up"));
  const db::TableRef down(dir_path::Entity{}, db::Iden("down"));
  const db::Iden kGrand("grand");
  // `down` finds the child's direct parent, `a`, and `up` finds the parent of that. Without the
  // depth condition on `up`, the row linking `a` to itself would join too and add `a` to the
  // result.
  db::Select grandparents(down);
  grandparents.column(db::ColumnRef(up, C::Ancestor), kGrand)
      .join(up, db::ColumnRef(up, C::Descendant), db::ColumnRef(down, C::Ancestor))
      .where(db::eq(db::ColumnRef(down, C::Descendant), child))
      .where(db::eq(db::ColumnRef(down, C::Depth), 1))
      .where(db::eq(db::ColumnRef(up, C::Depth), 1));
  EXPECT_EQ(texts(grandparents, kGrand), Strings{"__root"});
  EXPECT_EQ(texts(db::Select(table)
                      .column(C::Ancestor)
                      .where(db::eq(C::Descendant, child))
                      .order_by(C::Depth, db::Order::Desc),
                  db::Iden("ancestor")),
            (Strings{"__root", "a"}));
}

KIV_BACKEND_SUITE(Builder);

}  // namespace
}  // namespace kiv_test
