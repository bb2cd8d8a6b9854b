// The note store's statements and those of the folder tree, the tags and the zone check
// do not walk whole tables: on SQLite each statement they ran is explained, and no step
// of its plan may scan one of the schema's tables. (A scan reads every row: at ten
// thousand versions a save's latest look-up took over a millisecond.)
#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "note-app/dir/path.hpp"
#include "note-app/note/bin/store_suite/store_fixture.hpp"
#include "note-app/note/block/block.hpp"
#include "note-app/note_tag/tag.hpp"
#include "note-app/zone/zone.hpp"

namespace kiv_test {
namespace {

using roro_vor::note::block::block::Block;
using roro_vor::note::block::block::BlockItem;
using roro_vor::note::doc::Doc;

// The SQL texts of the statements logged (target "db") since the log was cleared.
std::vector<std::string> logged_statements() {
  std::vector<std::string> out;
  const std::string log = captured_log();
  const std::string_view target = " \x1b[2mdb\x1b[0m\x1b[2m:\x1b[0m ";
  size_t start = 0;
  while (start < log.size()) {
    size_t end = log.find('\n', start);
    if (end == std::string::npos) end = log.size();
    const std::string_view line(log.data() + start, end - start);
    const size_t at = line.find(target);
    if (at != std::string_view::npos) {
      std::string_view sql = line.substr(at + target.size());
      // The fields follow the text; the time taken comes first.
      sql = sql.substr(0, sql.find(" elapsed="));
      out.emplace_back(sql);
    }
    start = end + 1;
  }
  return out;
}

class QueryPlans : public NoteStoreTest {
 protected:
  // The steps of `sql`'s plan that scan a table of the schema.
  std::vector<std::string> table_scans(const std::string& sql) {
    static const std::set<std::string> tables = {"doc",      "block",    "note_tag",
                                                 "dir_name", "dir_path", "zone"};
    // Each placeholder an empty text: the plan does not depend on the values.
    db::Statement explain{"EXPLAIN QUERY PLAN " + sql, {}};
    const auto placeholders = std::count(sql.begin(), sql.end(), '?');
    for (long i = 0; i < placeholders; ++i) explain.values.emplace_back(std::string());
    auto rows = database().query(explain);
    EXPECT_TRUE(rows.ok()) << sql << ": " << rows.error().one_line();
    std::vector<std::string> scans;
    if (!rows.ok()) return scans;
    for (const db::Row& row : *rows) {
      const std::string detail = row.get<std::string>(db::Iden("detail")).value();
      if (!detail.starts_with("SCAN ")) continue;
      const std::string name = detail.substr(5, detail.find(' ', 5) - 5);
      if (tables.count(name) != 0) scans.push_back(detail);
    }
    return scans;
  }
};

TEST_P(QueryPlans, StoreFolderTagAndZoneStatementsSearchIndexes) {
  if (backend() != db::Backend::Sqlite) GTEST_SKIP() << "EXPLAIN QUERY PLAN is SQLite's";
  // Rows enough that a planner without statistics still sees tables worth searching.
  for (int64_t t = 1; t <= 3; ++t) ASSERT_TRUE(save(zone_, {version("note-a", t)}).ok());
  const std::string other = zone_of("u2");
  ASSERT_TRUE(save(other, {version("note-b", 1)}).ok());

  clear_log();
  ASSERT_TRUE(save(zone_, {version("note-a", 4), version("note-c", 1)}).ok());
  Doc docs(database(), zone_);
  ASSERT_TRUE(docs.fetch("note-a", 0).ok());
  ASSERT_TRUE(docs.fetch("note-a", 2).ok());
  roro_vor::note::doc::ListArgs args;
  ASSERT_TRUE(docs.doc_list(args).ok());
  args.keyword = "t";
  args.path_id = "folder";
  ASSERT_TRUE(docs.doc_list(args).ok());
  ASSERT_TRUE(roro_vor::note::doc::fetch_doc_zone_id(database(), "note-a").ok());

  BlockItem item;
  item.id = "b1";
  item.create_at = 1;
  item.category = "kivx";
  item.data = {{"type", "paragraph"}};
  ASSERT_TRUE(database()
                  .with_transaction([&](db::Executor& tx) { return Block(tx, zone_).insert({item}); })
                  .ok());
  ASSERT_TRUE(Block(database(), zone_).fetch({"b1@1"}).ok());

  roro_vor::note_tag::tag::NoteTag tags(database(), zone_);
  ASSERT_TRUE(tags.add("red", "note-a").ok());
  ASSERT_TRUE(tags.tags("note-a").ok());
  ASSERT_TRUE(tags.remove("red", "note-a").ok());

  roro_vor::dir::path::DirPath folders(database(), zone_);
  auto made = folders.mk_all(std::nullopt, "top/inner");
  ASSERT_TRUE(made.ok()) << made.error().one_line();
  ASSERT_TRUE(folders.path_string(*made).ok());
  ASSERT_TRUE(folders.sub_dir(std::nullopt).ok());
  ASSERT_TRUE(folders.sub_dir(*made).ok());

  auto zones = roro_vor::zone::zone::Zone::create(database());
  ASSERT_TRUE(zones.user_zones("u1").ok());
  ASSERT_TRUE(zones.ensure_user_zone("u1", zone_).ok());
  ASSERT_TRUE(zones.fetch(zone_).ok());

  const std::vector<std::string> statements = logged_statements();
  size_t explained = 0;
  for (const std::string& sql : statements) {
    const bool reads = sql.starts_with("SELECT") || sql.starts_with("UPDATE") ||
                       sql.starts_with("DELETE") || sql.starts_with("INSERT INTO \"dir_path\"");
    // The save's lock takes the write lock and touches no row.
    if (!reads || sql.ends_with("WHERE 1 = 0")) continue;
    ++explained;
    EXPECT_EQ(table_scans(sql), std::vector<std::string>{}) << sql;
  }
  // The log held the statements: the test explained what the services ran.
  EXPECT_GE(explained, 15u) << testing::PrintToString(statements);
}

KIV_BACKEND_SUITE(QueryPlans);

}  // namespace
}  // namespace kiv_test
