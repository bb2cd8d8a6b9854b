#pragma once
// The documents (notes) of one zone: every save stores a new immutable version, and the
// flag `latest` marks the current version of each note.

#include <array>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "base/list.hpp"
#include "db/database.hpp"
#include "kit/validate.hpp"
#include "note-entity/entity/doc.hpp"

namespace roro_vor::note::doc {

// The category of block-based bodies: only these are rendered.
inline constexpr std::string_view kDocCatelog = "kivx";

// One posted version. The request may also give it as an array of the nine members in
// this order.
struct DocAddForm {
  std::string id;
  int64_t create_at = 0;
  std::string title;
  std::string category;
  std::optional<int64_t> fork_from;
  std::optional<std::string> path_id;
  std::optional<nlohmann::json> data;
  std::optional<std::string> summary;
  std::optional<std::string> source;

  std::string id_key() const;
  static const tpls::validate::Schema<DocAddForm>& schema();
};
// Absent optional members are left out.
void to_json(nlohmann::json& j, const DocAddForm& form);

// A stored version as the save sees it.
struct ExistItem {
  std::string id;
  int64_t create_at = 0;
  static base::Result<ExistItem> from_row(const db::Row& row);
};

// Whether `stored` holds exactly this version.
bool exist(const std::vector<ExistItem>& stored, std::string_view id, int64_t create_at);
// Against the first latest version of `id` in `latest`: whether the new version becomes
// the latest, and the key of the version it supersedes. No latest: (true, none); an
// older one: (true, its key); an equal or newer one: (false, none).
std::pair<bool, std::optional<std::string>> revoke_latest(const std::vector<ExistItem>& latest,
                                                          std::string_view id, int64_t create_at);

// One stored version as read for display; `data` is null after `take_data`.
struct DocItem {
  std::string id;
  int64_t create_at = 0;
  int64_t fork_from = 0;
  std::string path_id;
  std::string category;
  nlohmann::json data;
  std::string title;
  std::string summary;
  std::string source;
  std::string version;

  nlohmann::json take_data() { return std::exchange(data, nlohmann::json()); }
  static base::Result<DocItem> from_row(const db::Row& row);
};
void to_json(nlohmann::json& j, const DocItem& doc);

// The columns a `DocItem` is read from, in the order of its members.
inline constexpr std::array kDocItemFields{
    db::field<&DocItem::id>(zeva_dizadu::entity::doc::Column::Id),
    db::field<&DocItem::create_at>(zeva_dizadu::entity::doc::Column::CreateAt),
    db::field<&DocItem::fork_from>(zeva_dizadu::entity::doc::Column::ForkFrom),
    db::field<&DocItem::path_id>(zeva_dizadu::entity::doc::Column::PathId),
    db::field<&DocItem::category>(zeva_dizadu::entity::doc::Column::Category),
    db::field<&DocItem::data>(zeva_dizadu::entity::doc::Column::Data),
    db::field<&DocItem::title>(zeva_dizadu::entity::doc::Column::Title),
    db::field<&DocItem::summary>(zeva_dizadu::entity::doc::Column::Summary),
    db::field<&DocItem::source>(zeva_dizadu::entity::doc::Column::Source),
    db::field<&DocItem::version>(zeva_dizadu::entity::doc::Column::Version),
};

struct ZoneIdSelect {
  std::string zone_id;
  static base::Result<ZoneIdSelect> from_row(const db::Row& row);
};

// The zone of any stored version of the note, whatever its zone or flag.
base::Result<std::optional<ZoneIdSelect>> fetch_doc_zone_id(db::Executor& db,
                                                            std::string_view id);

// The sort order of a listing: "ctime", "ctime_desc", "utime", "utime_desc".
struct DocOrder {
  enum Value { Ctime, CtimeDesc, Utime, UtimeDesc } value = CtimeDesc;
  static base::Result<DocOrder> parse(std::string_view text);
  bool descending() const { return value == CtimeDesc || value == UtimeDesc; }
};

// The source filter of a listing: "original" or "clips".
struct DocSource {
  enum Value { Original, Clips } value = Original;
  static base::Result<DocSource> parse(std::string_view text);
  std::string_view text() const;
};

// The query of a listing; every member optional, none validated.
struct ListArgs {
  std::optional<std::string> cursor;
  std::optional<std::string> keyword;
  std::optional<std::string> path_id;
  std::optional<DocOrder> order;
  std::optional<DocSource> source;
  std::optional<bool> search;  // accepted, no effect
  static const tpls::validate::Schema<ListArgs>& schema();
};

struct DocListItem {
  std::string id;
  int64_t create_at = 0;
  std::string category;
  std::string title;
  std::string summary;
  std::string source;
  static base::Result<DocListItem> from_row(const db::Row& row);
};
void to_json(nlohmann::json& j, const DocListItem& item);

// The document service of one zone over one executor.
class Doc {
 public:
  // A listing page holds at most this many notes.
  static constexpr uint64_t kPageSize = 100;

  Doc(db::Executor& db, std::string zone_id) : db_(db), zone_id_(std::move(zone_id)) {}

  // The zone's versions flagged latest of these notes, in the database's order.
  base::Result<std::vector<ExistItem>> latest_docs(const std::set<std::string>& ids);
  // The zone's stored versions among these version keys. (Asked by key, the primary
  // key answers it; by creation time alone every row of the table would be read.)
  base::Result<std::vector<ExistItem>> existed(const std::vector<std::string>& keys);

  // Saves the versions of `items` in request order. Versions the zone holds already are
  // skipped; a new version becomes the latest of its note when it is newer than the
  // latest so far, stored or saved earlier in this call, and the versions it supersedes
  // lose the flag at the end. The first failure ends the save.
  //
  // `db_` must be a transaction: the save first takes the lock that serialises saves of
  // the zone (the zone's row on the servers, the write lock on SQLite), so two saves of
  // one note never both find no newer latest, and a failure leaves nothing half-done.
  base::Status insert(const std::vector<DocAddForm>& items);

  // The latest version of the note when `ts` <= 0, else its version created at `ts`.
  base::Result<std::optional<DocItem>> fetch(std::string_view id, int64_t ts);
  // The same without reading `data` (left null): for callers that may not need the body.
  base::Result<std::optional<DocItem>> fetch_head(std::string_view id, int64_t ts);
  // The `data` of the zone's version `id` created at `create_at`; null when none.
  base::Result<nlohmann::json> fetch_data(std::string_view id, int64_t create_at);

  // One page of the zone's notes (their latest versions), with the next page's cursor.
  base::Result<base::list::PageList<DocListItem>> doc_list(const ListArgs& args);

 private:
  base::Status lock_zone_for_save();

  db::Executor& db_;
  std::string zone_id_;
};

}  // namespace roro_vor::note::doc
