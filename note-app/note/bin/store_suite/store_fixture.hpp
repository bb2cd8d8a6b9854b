#pragma once
// The note store on every back end: a migrated database per test with one zone.

#include <map>
#include <string>
#include <vector>

#include "migration/bin/backend_suite/fixture.hpp"
#include "note-app/note/doc.hpp"
#include "note-entity/entity/doc.hpp"

namespace kiv_test {

class NoteStoreTest : public BackendTest {
 protected:
  void SetUp() override;

  // A zone of its own for the user `uid` (its default zone).
  std::string zone_of(const std::string& uid);
  // Saves `items` in zone `zone` as one request does: in one transaction.
  base::Status save(const std::string& zone, const std::vector<roro_vor::note::doc::DocAddForm>& items);
  // Every stored version of the zone.
  std::vector<zeva_dizadu::entity::doc::Model> rows(const std::string& zone);
  // Every stored version of the zone: version key -> latest flag.
  std::map<std::string, int> versions(const std::string& zone);
  // The number of versions flagged latest per note id of the zone.
  std::map<std::string, int> latest_per_note(const std::string& zone);

  std::string zone_;  // the zone of the user "u1"
};

// A posted version with only the required members and a title.
roro_vor::note::doc::DocAddForm version(const std::string& id, int64_t create_at,
                                        const std::string& title = "t");

}  // namespace kiv_test
