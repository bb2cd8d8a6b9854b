// The latest-version rules of document saves, and concurrent saves of one note, on every
// back end.
#include <atomic>
#include <chrono>
#include <thread>

#include "note-app/note/bin/store_suite/store_fixture.hpp"
#include "note-entity/entity/doc.hpp"

namespace kiv_test {
namespace {

namespace d = zeva_dizadu::entity::doc;
using roro_vor::note::doc::Doc;
using roro_vor::note::doc::DocAddForm;
using Versions = std::map<std::string, int>;

class DocVersions : public NoteStoreTest {};

// One row of the rule table: the saves in `before` run one after the other, then `request` runs as
// a single save. `expected` must list all rows of the zone, including those the request did not
// touch.
struct RuleCase {
  std::string name;
  std::vector<std::vector<DocAddForm>> before;  // saves that succeed first
  std::vector<DocAddForm> request;
  bool fails = false;
  Versions expected;  // version key -> latest, the zone's rows afterwards
};

// The newest time wins whatever the order of arrival: 30, 20, 40, 35 after a stored 10 leaves only
// a@40 marked latest, and an older version arriving late is stored with 0. In the failing case the
// repeated b@5 also undoes a@20, so a@10 is still the latest.
TEST_P(DocVersions, EachSaveLeavesExactlyOneLatestPerNote) {
  const std::vector<RuleCase> cases = {
      {"first save", {}, {version("a", 10)}, false, {{"a@10", 1}}},
      {"newer", {{version("a", 10)}}, {version("a", 20)}, false, {{"a@10", 0}, {"a@20", 1}}},
      {"older", {{version("a", 20)}}, {version("a", 10)}, false, {{"a@10", 0}, {"a@20", 1}}},
      {"equal time is the stored version", {{version("a", 10)}}, {version("a", 10)}, false,
       {{"a@10", 1}}},
      {"negative and zero times", {{version("a", -5)}}, {version("a", 0)}, false,
       {{"a@-5", 0}, {"a@0", 1}}},
      {"several new versions in one request",
       {{version("a", 10)}},
       {version("a", 30), version("a", 20), version("a", 40), version("a", 35)},
       false,
       {{"a@10", 0}, {"a@20", 0}, {"a@30", 0}, {"a@35", 0}, {"a@40", 1}}},
      {"several versions of a new note", {}, {version("a", 5), version("a", 3)}, false,
       {{"a@3", 0}, {"a@5", 1}}},
      {"two notes in one request, one time",
       {{version("b", 7)}},
       {version("a", 8), version("b", 8), version("a", 6)},
       false,
       {{"a@6", 0}, {"a@8", 1}, {"b@7", 0}, {"b@8", 1}}},
      {"a failure in the middle stores nothing",
       {{version("a", 10)}},
       {version("a", 20), version("b", 5), version("b", 5)},
       true,
       {{"a@10", 1}}},
  };
  // `c` must stay a reference into `cases`: its index is worked out from its address, which gives
  // the prefixes "c0-", "c1-" and so on. With a copy the subtraction would be meaningless.
  for (const RuleCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Version keys are unique over the whole table: each case's notes get ids of their own.
    const std::string prefix = "c" + std::to_string(&c - cases.data()) + "-";
    // Takes the items by value, so the table itself keeps its short ids.
    auto own = [&](std::vector<DocAddForm> items) {
      for (auto& item : items) item.id = prefix + item.id;
      return items;
    };
    const std::string zone = zone_of("rules-" + prefix);
    for (const auto& earlier : c.before) {
      auto saved = save(zone, own(earlier));
      ASSERT_TRUE(saved.ok()) << saved.error().one_line();
    }
    auto saved = save(zone, own(c.request));
    EXPECT_EQ(saved.ok(), !c.fails) << (saved.ok() ? "" : saved.error().one_line());
    Versions stored;
    // The id starts the version key, so cutting the prefix turns "c1-a@20" back into "a@20". The
    // zone is the case's own, so every row in it carries this prefix.
    for (const auto& [key, latest] : versions(zone)) stored[key.substr(prefix.size())] = latest;
    EXPECT_EQ(stored, c.expected);
    // Checks the rule apart from the expected map: a note with no latest version, or with two,
    // fails here.
    for (const auto& [note, latest] : latest_per_note(zone)) EXPECT_EQ(latest, 1) << note;
  }
}

TEST_P(DocVersions, StoredFieldsAndDefaults) {
  DocAddForm full = version("n1", 42, "Title");
  full.fork_from = 7;
  full.path_id = "p1";
  full.data = nlohmann::json{{"ver", 1}, {"body", nlohmann::json::array()}};
  full.summary = "sum";
  full.source = "clips";
  ASSERT_TRUE(save(zone_, {full, version("n2", 1)}).ok());
  // The query has no zone filter, so the test needs a table without other rows. Ordering by key
  // puts n1@42 before n2@1, which fixes which row is which below.
  auto rows = database().fetch_all<d::Model>(
      db::Select(d::Entity{}).order_by(d::Column::IdKey));
  ASSERT_TRUE(rows.ok()) << rows.error().one_line();
  ASSERT_EQ(rows->size(), 2u);
  const d::Model& a = rows->at(0);
  EXPECT_EQ(a.id_key, "n1@42");
  EXPECT_EQ(a.fork_from, 7);
  EXPECT_EQ(a.zone_id, zone_);
  EXPECT_EQ(a.path_id, "p1");
  EXPECT_EQ(a.data, *full.data);
  EXPECT_EQ(a.summary, "sum");
  EXPECT_EQ(a.source, "clips");
  EXPECT_EQ(a.version, "");
  const d::Model& b = rows->at(1);
  EXPECT_EQ(b.fork_from, 0);
  EXPECT_EQ(b.path_id, "");
  // Data left out of the form is stored as an empty object, and text left out as an empty string.
  EXPECT_EQ(b.data, nlohmann::json::object());
  EXPECT_EQ(b.summary, "");
  EXPECT_EQ(b.source, "");
}

// b@1 could be stored on its own, but it shares the request with a@1, whose key is taken, so the
// whole save is undone.
TEST_P(DocVersions, AKeyStoredInAnotherZoneFailsTheSaveAndLeavesTheOtherZoneAlone) {
  const std::string other = zone_of("u2");
  ASSERT_TRUE(save(other, {version("a", 1)}).ok());
  EXPECT_FALSE(save(zone_, {version("b", 1), version("a", 1)}).ok());
  EXPECT_EQ(versions(zone_), Versions{});
  EXPECT_EQ(versions(other), (Versions{{"a@1", 1}}));
}

TEST_P(DocVersions, FetchReadsTheLatestOrTheVersionAtTs) {
  ASSERT_TRUE(save(zone_, {version("a", 10, "old"), version("a", 20, "new")}).ok());
  Doc doc(database(), zone_);
  // Zero and negative times both ask for the latest version, so fetch cannot address a version
  // stored at such a time.
  for (int64_t ts : {int64_t{0}, int64_t{-3}}) {
    auto latest = doc.fetch("a", ts);
    ASSERT_TRUE(latest.ok()) << latest.error().one_line();
    ASSERT_TRUE(latest->has_value());
    EXPECT_EQ((*latest)->title, "new");
  }
  auto older = doc.fetch("a", 10);
  ASSERT_TRUE(older.ok() && older->has_value());
  EXPECT_EQ((*older)->title, "old");
  // A positive time must match exactly: 11 does not fall back to the version at 10. Not found is a
  // successful result with no value, not an error.
  EXPECT_FALSE(doc.fetch("a", 11)->has_value());
  EXPECT_FALSE(Doc(database(), zone_of("u2")).fetch("a", 0)->has_value());
}

// Saves of one note from many threads at once, each a version of a time of its own:
// whatever order they commit in, one version stays latest, the newest.
TEST_P(DocVersions, ConcurrentSavesOfOneNoteLeaveOneLatestTheNewest) {
  // A thread stops after 400 saves or at the common deadline, whichever comes first, so there are
  // at most 16 * 400 = 6400 saves.
  constexpr int kThreads = 16;
  constexpr auto kDuration = std::chrono::seconds(3);
  constexpr int kMaxSavesPerThread = 400;
  std::atomic<int64_t> next_time{1};
  std::atomic<int> failures{0};
  std::atomic<int> saves{0};
  const auto until = std::chrono::steady_clock::now() + kDuration;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      db::Database shared = database();
      for (int i = 0; i < kMaxSavesPerThread && std::chrono::steady_clock::now() < until; ++i) {
        // The shared counter gives every save its own time, so no key repeats and each success
        // must add one row. Times are taken before the transaction starts, so the save with time 8
        // may commit before the one with 7.
        const int64_t ts = next_time.fetch_add(1);
        auto saved = shared.with_transaction(
            [&](db::Executor& tx) { return Doc(tx, zone_).insert({version("note", ts)}); });
        if (saved.ok()) {
          saves.fetch_add(1);
        } else {
          failures.fetch_add(1);
          ADD_FAILURE() << saved.error().one_line();
        }
      }
    });
  }
  // The threads use this function's locals by reference, so they must end before the counters are
  // read and before any check below can return.
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  // More saves than threads means that at least one thread saved repeatedly; otherwise the run
  // would show little about concurrency.
  EXPECT_GT(saves.load(), kThreads);
  const Versions stored = versions(zone_);
  // A smaller number of rows would mean that a save reported success without leaving its version.
  EXPECT_EQ(stored.size(), static_cast<size_t>(saves.load()));
  // Reads every flagged row rather than asking for one, so that a second latest version would show
  // up in the size.
  auto latest = database().fetch_all<d::Model>(
      db::Select(d::Entity{}).where(db::eq(d::Column::Latest, 1)));
  ASSERT_TRUE(latest.ok()) << latest.error().one_line();
  ASSERT_EQ(latest->size(), 1u);
  auto newest = database().fetch_all<d::Model>(
      db::Select(d::Entity{}).order_by(d::Column::CreateAt, db::Order::Desc).limit(1));
  ASSERT_TRUE(newest.ok() && newest->size() == 1);
  EXPECT_EQ(latest->at(0).create_at, newest->at(0).create_at);
}

KIV_BACKEND_SUITE(DocVersions);

}  // namespace
}  // namespace kiv_test
