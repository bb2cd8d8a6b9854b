// The folder tree on every back end: closure rows written by the SQL templates, name
// rules, moves, path look-ups, zone boundaries, and writers racing each other.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "db/entity.hpp"
#include "migration/bin/backend_suite/fixture.hpp"
#include "note-app/dir/details.hpp"
#include "note-app/dir/name.hpp"
#include "note-app/dir/path.hpp"
#include "note-entity/entity/dir_name.hpp"
#include "note-entity/entity/dir_path.hpp"
#include "note-entity/entity/zone.hpp"

namespace kiv_test {
namespace {

namespace dp = zeva_dizadu::entity::dir_path;
namespace dn = zeva_dizadu::entity::dir_name;
namespace zn = zeva_dizadu::entity::zone;
using roro_vor::dir::path::DirPath;
using roro_vor::dir::path::kRootId;

// A closure row with folder names in place of ids ("__root" stays).
using Link = std::tuple<std::string, std::string, int>;

// fetch_all builds this from the select in links(); kFields ties each member to its column, so
// that select has to supply all three.
struct Row {
  std::string ancestor;
  std::string descendant;
  uint16_t depth = 0;
  static base::Result<Row> from_row(const db::Row& row) {
    static constexpr std::array kFields{
        db::field<&Row::ancestor>(dp::Column::Ancestor),
        db::field<&Row::descendant>(dp::Column::Descendant),
        db::field<&Row::depth>(dp::Column::Depth),
    };
    return db::read_fields(row, kFields);
  }
};

class DirTree : public BackendTest {
 protected:
  void SetUp() override {
    BackendTest::SetUp();
    // A skip or a fatal failure inside BackendTest::SetUp returns from that function only, so the
    // outcome has to be tested here. Without this line migrate() would run after a setup that did
    // not finish.
    if (IsSkipped() || HasFatalFailure()) return;
    migrate();
    add_zone(kZone);
    add_zone(kOtherZone);
  }

  static constexpr const char* kZone = "zoneaaaaaaaaaaaa";
  static constexpr const char* kOtherZone = "zonebbbbbbbbbbbb";

  void add_zone(const std::string& id) {
    zn::Model zone{id, db::utc_now(), db::utc_now(), "u" + id, "空间", 0};
    auto added = database().execute(db::insert(zone));
    ASSERT_TRUE(added.ok()) << added.error().one_line();
  }

  DirPath tree(const std::string& zone = kZone) { return DirPath(database(), zone); }

  // Returns the id mk_all gives back, which is that of the first segment: make("a/b/c") yields the
  // id of "a", and the deeper ids are looked up with id_of. A failure is recorded and yields an
  // empty id, so the test runs on.
  std::string make(const std::string& path, const std::optional<std::string>& parent = {}) {
    auto made = tree().mk_all(parent, path);
    EXPECT_TRUE(made.ok()) << made.error().one_line();
    return made.ok() ? *made : std::string();
  }

  // Reads the records of all zones, not just kZone, so a count taken before and after a call also
  // notices a write made for the other zone.
  std::vector<dn::Model> names() {
    auto rows = database().fetch_all<dn::Model>(db::Select(dn::Entity{}));
    EXPECT_TRUE(rows.ok()) << rows.error().one_line();
    return rows.ok() ? *rows : std::vector<dn::Model>();
  }

  std::string name_of(const std::string& id) {
    if (id == kRootId) return id;
    for (const auto& n : names()) {
      if (n.id == id) return n.name;
    }
    // The "?" keeps an id without a record from passing for a name and shows that id in the failed
    // comparison.
    return "?" + id;
  }

  // Every closure row, as names, sorted; duplicates kept.
  std::multiset<Link> links() {
    auto rows = database().fetch_all<Row>(
        db::Select(dp::Entity{})
            .columns({dp::Column::Ancestor, dp::Column::Descendant, dp::Column::Depth}));
    EXPECT_TRUE(rows.ok()) << rows.error().one_line();
    // Ids are random, so rows are compared by name. This needs distinct folder names within a
    // test, as two folders of one name would get the same label. An id without a name record, such
    // as "__root", keeps its own text.
    std::map<std::string, std::string> by_id;
    for (const auto& n : names()) by_id[n.id] = n.name;
    auto label = [&](const std::string& id) { return by_id.count(id) ? by_id[id] : id; };
    std::multiset<Link> out;
    for (const auto& r : rows.ok() ? *rows : std::vector<Row>()) {
      out.emplace(label(r.ancestor), label(r.descendant), r.depth);
    }
    return out;
  }

  // The first record of that name wins, whatever its zone or parent, which is one more reason to
  // keep names distinct within a test.
  std::string id_of(const std::string& name) {
    for (const auto& n : names()) {
      if (n.name == name) return n.id;
    }
    ADD_FAILURE() << "no folder " << name;
    return {};
  }
};

TEST_P(DirTree, ThreeLevelCreateWritesEveryAncestorRowAndOneRootRow) {
  std::string a = make("a/b/c");
  EXPECT_EQ(a, id_of("a"));
  // A folder at level n brings n + 1 rows: one to itself, one for each folder above it and one for
  // "__root". For a/b/c that is 2 + 3 + 4, and the self row of the root makes 10.
  EXPECT_EQ(links(), (std::multiset<Link>{{"__root", "__root", 0},
                                          {"__root", "a", 1},
                                          {"a", "a", 0},
                                          {"__root", "b", 2},
                                          {"a", "b", 1},
                                          {"b", "b", 0},
                                          {"__root", "c", 3},
                                          {"a", "c", 2},
                                          {"b", "c", 1},
                                          {"c", "c", 0}}));
  std::map<std::string, std::string> parents;
  for (const auto& n : names()) parents[n.name] = n.parent_id;
  // The two tables mark the top level differently: the name record holds an empty parent_id, while
  // the closure rows name "__root" as ancestor.
  EXPECT_EQ(parents, (std::map<std::string, std::string>{{"a", ""}, {"b", a}, {"c", id_of("b")}}));
  for (const auto& n : names()) EXPECT_EQ(n.zone_id, kZone);

  // A second top-level folder finds the root and writes no second self row.
  make("d");
  EXPECT_EQ(links().count({"__root", "__root", 0}), 1u);

  auto path = tree().path_string(id_of("c"));
  ASSERT_TRUE(path.ok()) << path.error().one_line();
  // Both paths begin at the top-level folder; "__root" appears in neither.
  EXPECT_EQ(path->id_path, a + "/" + id_of("b") + "/" + id_of("c"));
  EXPECT_EQ(path->name_path, "a/b/c");
}

TEST_P(DirTree, SegmentsAreTrimmedAndCheckedOneByOne) {
  struct Case {
    const char* path;
    const char* error;                 // "" for success
    std::vector<std::string> created;  // names of the folders written
  } cases[] = {
      {"x//y", "目录名称不能为空", {"x"}},
      {"/lead", "目录名称不能为空", {}},
      {"tail/", "目录名称不能为空", {"tail"}},
      // Unicode White_Space, not only ASCII blanks, at both ends; inner blanks stay.
      {" \t\u3000 spaced  name\u00a0\u2028 ", "", {"spaced  name"}},
      {"\u3000\u2003", "目录名称不能为空", {}},
      {"x/z", "目录已存在", {}},
      {"X", "", {"X"}},  // letter case matters
  };
  // The cases share one tree and their order matters. "x//y" leaves "x" behind, so "x/z" later
  // fails on its first segment and "z" is never made.
  for (const auto& c : cases) {
    auto before = names().size();
    auto made = tree().mk_all(std::nullopt, c.path);
    if (*c.error == '\0') {
      EXPECT_TRUE(made.ok()) << c.path << ": " << made.error().one_line();
    } else {
      ASSERT_FALSE(made.ok()) << c.path;
      EXPECT_EQ(made.error().one_line(), c.error) << c.path;
    }
    // Segments are written one after the other, and those before the failing one stay: "tail/"
    // makes "tail" and then fails on the empty text after the slash, so the count grows by one.
    EXPECT_EQ(names().size(), before + c.created.size()) << c.path;
    for (const auto& name : c.created) EXPECT_FALSE(id_of(name).empty()) << c.path;
  }
  // Every folder written has its closure rows: a failed segment leaves no half folder.
  for (const auto& n : names()) {
    EXPECT_EQ(links().count({n.name, n.name, 0}), 1u) << n.name;
  }
}

TEST_P(DirTree, MoveCutsTheSubtreeFromOldAncestorsAndJoinsItUnderTheNewParent) {
  make("a/b/c");
  make("d");
  // A folder below "c" makes the move carry a subtree, so rows of a descendant are checked as well
  // as those of the moved folder.
  make("c2", id_of("c"));
  ASSERT_TRUE(tree().mv(id_of("c"), id_of("d")).ok());
  std::multiset<Link> rows = links();
  // Links from the folders above "c" to "c" and "c2" at their old distances. The root stays an
  // ancestor, but its row at depth 3 has to give way to one at depth 2.
  for (const Link& gone : {Link{"__root", "c", 3}, Link{"a", "c", 2}, Link{"b", "c", 1},
                           Link{"a", "c2", 3}, Link{"b", "c2", 2}}) {
    EXPECT_EQ(rows.count(gone), 0u) << std::get<0>(gone) << " " << std::get<1>(gone);
  }
  // A new depth is the distance from the ancestor to the new parent, plus 1, plus the depth inside
  // the subtree. From "__root" to "c2" that is 1 + 1 + 1 = 3. Rows within the subtree, such as "c"
  // to "c2", stay as they were.
  for (const Link& kept : {Link{"c", "c", 0}, Link{"__root", "c", 2}, Link{"d", "c", 1},
                           Link{"c", "c2", 1}, Link{"d", "c2", 2}, Link{"__root", "c2", 3}}) {
    EXPECT_EQ(rows.count(kept), 1u) << std::get<0>(kept) << " " << std::get<1>(kept);
  }
  EXPECT_EQ(rows.size(), 15u);  // the root 1, a 2, b 3, d 2, c 3, c2 4
  // The name record keeps the parent it was created under.
  for (const auto& n : names()) {
    if (n.name == "c") {
      EXPECT_EQ(n.parent_id, id_of("b"));
    }
  }
  auto path = tree().path_string(id_of("c2"));
  ASSERT_TRUE(path.ok());
  // path_string follows the closure rows, so it shows the new place although the record of "c"
  // still names "b" as parent.
  EXPECT_EQ(path->name_path, "d/c/c2");

  // An empty new parent makes a top-level folder.
  ASSERT_TRUE(tree().mv(id_of("b"), "").ok());
  auto top = tree().sub_dir(std::nullopt);
  ASSERT_TRUE(top.ok());
  std::set<std::string> top_names;
  for (const auto& item : *top) top_names.insert(item.name);
  EXPECT_EQ(top_names, (std::set<std::string>{"a", "b", "d"}));
  EXPECT_EQ(links().count({"__root", "b", 1}), 1u);
  // The name tests still read the stored parent: "b" cannot be made again under "a".
  auto again = tree().mk_all(id_of("a"), "b");
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().one_line(), "目录已存在");
}

TEST_P(DirTree, RefusedMovesChangeNothing) {
  make("a/b/c");
  auto before = links();
  // The targets are "a" itself and its grandchild "c". A folder counts as part of its own subtree,
  // and joining it below either one would close a cycle.
  for (const std::string& target : {id_of("a"), id_of("c")}) {
    auto moved = tree().mv(id_of("a"), target);
    ASSERT_FALSE(moved.ok());
    EXPECT_EQ(moved.error().one_line(), "can not move to children");
  }
  EXPECT_EQ(links(), before);
}

TEST_P(DirTree, AnotherZonesFolderIdsAreUnknownFolders) {
  std::string a = make("a/b");
  auto theirs = DirPath(database(), kOtherZone).mk_all(std::nullopt, "e");
  ASSERT_TRUE(theirs.ok());
  const std::string e = *theirs;
  // Taken once both zones have their folders, so the comparison after the four refused calls shows
  // that none of them wrote anything.
  auto rows = links();
  auto records = names().size();
  DirPath other(database(), kOtherZone);

  auto moved_away = other.mv(a, "");
  ASSERT_FALSE(moved_away.ok());
  EXPECT_EQ(moved_away.error().one_line(), "目录未找到:" + a);
  // Here the moved folder belongs to the zone and only the target is foreign, so the new parent
  // must be checked as well as the moved id.
  auto moved_under = other.mv(e, a);
  ASSERT_FALSE(moved_under.ok());
  EXPECT_EQ(moved_under.error().one_line(), "目录未找到:" + a);
  auto created_under = other.mk_all(a, "x");
  ASSERT_FALSE(created_under.ok());
  EXPECT_EQ(created_under.error().one_line(), "目录未找到:" + a);
  auto renamed = other.rename(a, "x");
  ASSERT_FALSE(renamed.ok());
  EXPECT_EQ(renamed.error().one_line(), "目录未找到:" + a);
  EXPECT_EQ(links(), rows);
  EXPECT_EQ(names().size(), records);

  // Listings and paths see the zone's own records only.
  auto top = other.sub_dir(std::nullopt);
  ASSERT_TRUE(top.ok());
  ASSERT_EQ(top->size(), 1u);
  EXPECT_EQ((*top)[0].id, e);
  auto path = other.path_string(id_of("b"));
  ASSERT_FALSE(path.ok());
  // The error names "a" although "b" was asked for, because the chain is resolved from the top and
  // "a" is its first folder without a record in this zone.
  EXPECT_EQ(path.error().one_line(), "目录未找到:" + a);
}

TEST_P(DirTree, PathDetailsReadsTheZoneAndThePath) {
  make("a/b/c");
  auto details = roro_vor::dir::details::path_details(database(), kZone, id_of("c"));
  ASSERT_TRUE(details.ok()) << details.error().one_line();
  EXPECT_EQ(details->path.name_path, "a/b/c");
  EXPECT_EQ(details->zone.id, kZone);
  // The expected side converts details->zone with the same to_json, so this pins the outer keys
  // and the path, not the fields of the zone.
  EXPECT_EQ(nlohmann::json(*details).dump(),
            (nlohmann::json{{"path", {{"id_path", details->path.id_path}, {"name_path", "a/b/c"}}},
                            {"zone", details->zone}})
                .dump());
  for (const std::string& no_path : {std::string(kRootId), std::string(), std::string("nothing")}) {
    auto empty = roro_vor::dir::details::path_details(database(), kZone, no_path);
    ASSERT_TRUE(empty.ok()) << no_path;
    EXPECT_EQ(empty->path.id_path, "") << no_path;
    EXPECT_EQ(empty->path.name_path, "") << no_path;
  }
  // The folder exists, so the error can only come from the zone look-up.
  auto no_zone = roro_vor::dir::details::path_details(database(), "zone_missing_0000", id_of("c"));
  ASSERT_FALSE(no_zone.ok());
  EXPECT_EQ(no_zone.error().one_line(), "not found zone: zone_missing_0000");
}

TEST_P(DirTree, RenameChecksTheStoredParentAndKeepsTheNameAsGiven) {
  make("a/b");
  // With "a" as parent this makes a/a2/sib, which gives "b" the sibling "a2" that the second case
  // collides with.
  make("a2/sib", id_of("a"));
  // Kept from before the renames, since id_of could no longer find the folder by its old name.
  const std::string b = id_of("b");
  struct Case {
    std::string name;
    const char* error;
  } cases[] = {
      {"b", "目录已存在"},   // its own name
      {"a2", "目录已存在"},  // a sibling's
      {"  b c  ", ""},       // stored with its blanks
      {"   ", ""},           // blanks only, stored unchanged
  };
  // The cases run in order on one folder: "b" is refused only while the folder still bears that
  // name, so it has to come before the renames that succeed.
  for (const auto& c : cases) {
    auto renamed = tree().rename(b, c.name);
    if (*c.error == '\0') {
      ASSERT_TRUE(renamed.ok()) << renamed.error().one_line();
      EXPECT_EQ(name_of(b), c.name);
    } else {
      ASSERT_FALSE(renamed.ok()) << c.name;
      EXPECT_EQ(renamed.error().one_line(), c.error);
    }
  }
  auto missing = tree().rename("nothing_here_0000", "x");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().one_line(), "目录未找到:nothing_here_0000");
}

TEST_P(DirTree, SplicedValuesWithQuotesBackslashesOrNulAreRefused) {
  make("a");
  auto before = links();
  // One value for each refused kind: quotes that would end a text literal, a backslash that can
  // escape the closing quote in some SQL dialects, and a NUL. The last needs its length of 3,
  // since a std::string made from the bare literal would stop at the NUL and hold just "x".
  for (const std::string& bad :
       {std::string("x' OR '1'='1"), std::string("x\\"), std::string("x\0y", 3)}) {
    auto context = DirPath::tpl_context();
    // ParentId gets an acceptable value, so the refusal can only be about NewChild.
    context.insert("ParentId", std::string(kRootId));
    context.insert("NewChild", bad);
    auto done = tree().exec_tpl("insert", std::move(context));
    ASSERT_FALSE(done.ok());
    EXPECT_EQ(done.error().one_line(), "unsafe value in dir template: NewChild");
  }
  EXPECT_EQ(links(), before);
}

TEST_P(DirTree, AFailedClosureInsertLeavesNoNameRecord) {
  // A folder consists of a name record and its closure rows. With this table gone the rows cannot
  // be written, and the empty names() below shows that the record is not kept without them.
  exec("DROP TABLE dir_path");
  auto made = tree().mk_all(std::nullopt, "a");
  ASSERT_FALSE(made.ok());
  EXPECT_TRUE(names().empty());
}

TEST_P(DirTree, ConcurrentCreatesOfOneNameMakeOneFolderAndOneRootRow) {
  constexpr int kWriters = 8;
  // The writer threads update both counters at the same time, so plain ints would be a data race.
  std::atomic<int> ok{0};
  std::atomic<int> existed{0};
  std::vector<std::thread> writers;
  for (int i = 0; i < kWriters; ++i) {
    // `i` is captured by value because the loop changes it while threads already started may still
    // read it; the rest is shared by reference.
    writers.emplace_back([&, i] {
      // Half the writers race for one name, the others make names of their own: all of
      // them are first creates at the top level.
      std::string name = i % 2 == 0 ? std::string("same") : "own" + std::to_string(i);
      // Each thread has a DirPath of its own, so the writers meet in the shared database() and not
      // in a common tree object.
      auto made = DirPath(database(), kZone).mk_all(std::nullopt, name);
      if (made.ok()) {
        ++ok;
      } else if (made.error().one_line() == "目录已存在") {
        // Any other error, such as a lock failure, is counted in neither total, so the sums
        // checked below would come out short.
        ++existed;
      }
    });
  }
  // The threads use locals of this test by reference, so all must have ended before the counters
  // are read and the locals go away.
  for (auto& w : writers) w.join();
  // With 8 writers, i = 0, 2, 4 and 6 ask for "same" and the other 4 use names of their own. One
  // of the first group wins, giving 4 + 1 = 5 successes and 4 - 1 = 3 refusals.
  EXPECT_EQ(ok.load(), kWriters / 2 + 1);
  EXPECT_EQ(existed.load(), kWriters / 2 - 1);
  // The tree starts empty, so several writers may find the root row missing at once; still only
  // one may remain.
  EXPECT_EQ(links().count({"__root", "__root", 0}), 1u);
  auto top = tree().sub_dir(std::nullopt);
  ASSERT_TRUE(top.ok());
  EXPECT_EQ(top->size(), static_cast<size_t>(kWriters / 2 + 1));
}

KIV_BACKEND_SUITE(DirTree);

}  // namespace
}  // namespace kiv_test
