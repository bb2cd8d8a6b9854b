/*
 * Sets up a migrated database with one user zone before each test, then offers short ways to store
 * note versions and look at the result. Forms made by version() go through save(), and both
 * summary maps are built from what rows() reads back.
 */
#include "note-app/note/bin/store_suite/store_fixture.hpp"

#include "note-app/zone/zone.hpp"
#include "note-entity/entity/doc.hpp"

namespace kiv_test {

namespace d = zeva_dizadu::entity::doc;
using roro_vor::note::doc::Doc;
using roro_vor::note::doc::DocAddForm;

void NoteStoreTest::SetUp() {
  BackendTest::SetUp();
  // A fatal failure in googletest only leaves the function it occurs in, so each step of the setup
  // has to be checked before the next one builds on it.
  if (IsSkipped() || HasFatalFailure()) return;
  migrate();
  if (HasFatalFailure()) return;
  zone_ = zone_of("u1");
}

std::string NoteStoreTest::zone_of(const std::string& uid) {
  auto zones = roro_vor::zone::zone::Zone::create(database()).user_zones(uid);
  EXPECT_TRUE(zones.ok()) << zones.error().one_line();
  return zones.ok() ? zones->at(0).id : std::string();
}

base::Status NoteStoreTest::save(const std::string& zone, const std::vector<DocAddForm>& items) {
  return database().with_transaction(
      [&](db::Executor& tx) { return Doc(tx, zone).insert(items); });
}

std::vector<d::Model> NoteStoreTest::rows(const std::string& zone) {
  auto rows = database().fetch_all<d::Model>(
      db::Select(d::Entity{}).where(db::eq(d::Column::ZoneId, zone)));
  EXPECT_TRUE(rows.ok()) << rows.error().one_line();
  return rows.ok() ? std::move(rows).value() : std::vector<d::Model>{};
}

std::map<std::string, int> NoteStoreTest::versions(const std::string& zone) {
  std::map<std::string, int> out;
  for (const auto& row : rows(zone)) out[row.id_key] = row.latest;
  return out;
}

std::map<std::string, int> NoteStoreTest::latest_per_note(const std::string& zone) {
  std::map<std::string, int> out;
  // Adding the flags counts them: versions flagged 0, 1, 0 give 1, and a note with no flagged
  // version still gets an entry of 0.
  for (const auto& row : rows(zone)) out[row.id] += row.latest;
  return out;
}

DocAddForm version(const std::string& id, int64_t create_at, const std::string& title) {
  DocAddForm form;
  form.id = id;
  form.create_at = create_at;
  form.title = title;
  form.category = "kivx";
  return form;
}

}  // namespace kiv_test
