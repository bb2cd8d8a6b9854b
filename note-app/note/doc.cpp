/*
 * Keeps the versions of a zone's notes in one table, where a row is one version and a flag marks
 * the latest of each note. Saving locks the zone, reads what is stored, inserts the versions that
 * are new, and then clears the flag on those they replace. Reads pick a version by note id and
 * creation time or by the flag, and the list pages through latest versions only. The member
 * functions of Doc that read or write documents filter or stamp rows with the object's zone.
 */
#include "note-app/note/doc.hpp"

#include <algorithm>
#include <array>

#include "note-app/note/version_key.hpp"
#include "note-entity/entity/doc.hpp"
#include "note-entity/entity/zone.hpp"

namespace roro_vor::note::doc {
namespace {

namespace d = zeva_dizadu::entity::doc;
namespace z = zeva_dizadu::entity::zone;

// The same array builds the SELECT and reads the row back, so the columns asked for and the
// members filled cannot drift apart.
constexpr std::array kExistItemFields{
    db::field<&ExistItem::id>(d::Column::Id),
    db::field<&ExistItem::create_at>(d::Column::CreateAt),
};

// kDocItemFields without the body.
constexpr auto kDocHeadFields = [] {
  // One slot fewer than the full list, which assumes the body column occurs there exactly once.
  // Were it missing, the loop would index past the end, and that fails to compile in a constant
  // expression.
  std::array<std::decay_t<decltype(kDocItemFields[0])>, kDocItemFields.size() - 1> head{};
  size_t n = 0;
  for (const auto& f : kDocItemFields) {
    if (f.column != d::Column::Data) head[n++] = f;
  }
  return head;
}();

constexpr std::array kDocDataFields{
    db::field<&DocItem::data>(d::Column::Data),
};

constexpr std::array kZoneIdFields{
    db::field<&ZoneIdSelect::zone_id>(d::Column::ZoneId),
};

constexpr std::array kDocListItemFields{
    db::field<&DocListItem::id>(d::Column::Id),
    db::field<&DocListItem::create_at>(d::Column::CreateAt),
    db::field<&DocListItem::category>(d::Column::Category),
    db::field<&DocListItem::title>(d::Column::Title),
    db::field<&DocListItem::summary>(d::Column::Summary),
    db::field<&DocListItem::source>(d::Column::Source),
};

// The error of a text outside a closed list, in the words of the query and body readers.
base::Error unknown_variant(std::string_view text, std::string_view expected) {
  return base::Error("unknown variant `" + std::string(text) + "`, expected " +
                     std::string(expected));
}

// The row of a new version; `latest` is decided by the caller.
d::Model version_row(const DocAddForm& item, const std::string& zone_id) {
  // Absent optional values are stored as 0, an empty string or an empty JSON object. The zone
  // comes from the caller and not from the form.
  d::Model row;
  row.id_key = item.id_key();
  row.id = item.id;
  row.create_at = item.create_at;
  row.fork_from = item.fork_from.value_or(0);
  row.zone_id = zone_id;
  row.path_id = item.path_id.value_or("");
  row.category = item.category;
  row.data = item.data.value_or(nlohmann::json::object());
  row.title = item.title;
  row.summary = item.summary.value_or("");
  row.source = item.source.value_or("");
  return row;
}

}  // namespace

std::string DocAddForm::id_key() const { return version_key(id, create_at); }

const tpls::validate::Schema<DocAddForm>& DocAddForm::schema() {
  using tpls::validate::Schema;
  // Built once, on the first call; initialization of a local static is thread-safe, and later
  // calls return the same object.
  static const auto s = Schema<DocAddForm>("DocAddForm")
                            .field("id", &DocAddForm::id)
                            .field("create_at", &DocAddForm::create_at)
                            .field("title", &DocAddForm::title)
                            .field("category", &DocAddForm::category)
                            .field("fork_from", &DocAddForm::fork_from)
                            .field("path_id", &DocAddForm::path_id)
                            .field("data", &DocAddForm::data)
                            .field("summary", &DocAddForm::summary)
                            .field("source", &DocAddForm::source);
  return s;
}

void to_json(nlohmann::json& j, const DocAddForm& form) {
  j = nlohmann::json{{"id", form.id},
                     {"create_at", form.create_at},
                     {"title", form.title},
                     {"category", form.category}};
  // Unset optionals leave their key out, so a reader can tell "not given" from an empty string or
  // 0.
  if (form.fork_from) j["fork_from"] = *form.fork_from;
  if (form.path_id) j["path_id"] = *form.path_id;
  if (form.data) j["data"] = *form.data;
  if (form.summary) j["summary"] = *form.summary;
  if (form.source) j["source"] = *form.source;
}

base::Result<ExistItem> ExistItem::from_row(const db::Row& row) {
  return db::read_fields(row, kExistItemFields);
}

// Both parts must match, since versions of one note share the id. The zone is not compared, so
// `stored` must already be limited to one zone.
bool exist(const std::vector<ExistItem>& stored, std::string_view id, int64_t create_at) {
  return std::any_of(stored.begin(), stored.end(), [&](const ExistItem& e) {
    return e.id == id && e.create_at == create_at;
  });
}

// Tells whether a version becomes the note's latest, and the key of the version it replaces, if
// there is one. With a latest at 100, a version at 200 gives true and the key for 100, while one
// at 50 gives false and no key. An equal time also gives false.
std::pair<bool, std::optional<std::string>> revoke_latest(const std::vector<ExistItem>& latest,
                                                          std::string_view id, int64_t create_at) {
  auto found =
      std::find_if(latest.begin(), latest.end(), [&](const ExistItem& e) { return e.id == id; });
  if (found == latest.end()) return {true, std::nullopt};
  if (found->create_at < create_at) return {true, version_key(found->id, found->create_at)};
  return {false, std::nullopt};
}

base::Result<DocItem> DocItem::from_row(const db::Row& row) {
  return db::read_fields(row, kDocItemFields);
}

void to_json(nlohmann::json& j, const DocItem& doc) {
  j = nlohmann::json{{"id", doc.id},           {"create_at", doc.create_at},
                     {"fork_from", doc.fork_from}, {"path_id", doc.path_id},
                     {"category", doc.category}, {"data", doc.data},
                     {"title", doc.title},     {"summary", doc.summary},
                     {"source", doc.source},   {"version", doc.version}};
}

base::Result<ZoneIdSelect> ZoneIdSelect::from_row(const db::Row& row) {
  return db::read_fields(row, kZoneIdFields);
}

// Finds the zone from the note id alone, so it takes no zone and is not a member of Doc. Several
// versions can share the id, hence the limit; with no order set, the database chooses which of
// them answers.
base::Result<std::optional<ZoneIdSelect>> fetch_doc_zone_id(db::Executor& db,
                                                            std::string_view id) {
  return db.fetch_one<ZoneIdSelect>(db::select_fields(d::Entity{}, kZoneIdFields)
                                        .where(db::eq(d::Column::Id, std::string(id)))
                                        .limit(1));
}

// Matching is exact and case-sensitive; other text, the empty string included, is an error.
base::Result<DocOrder> DocOrder::parse(std::string_view text) {
  if (text == "ctime") return DocOrder{Ctime};
  if (text == "ctime_desc") return DocOrder{CtimeDesc};
  if (text == "utime") return DocOrder{Utime};
  if (text == "utime_desc") return DocOrder{UtimeDesc};
  return unknown_variant(text, "one of `ctime`, `ctime_desc`, `utime`, `utime_desc`");
}

base::Result<DocSource> DocSource::parse(std::string_view text) {
  if (text == "original") return DocSource{Original};
  if (text == "clips") return DocSource{Clips};
  return unknown_variant(text, "`original` or `clips`");
}

std::string_view DocSource::text() const { return value == Clips ? "clips" : "original"; }

const tpls::validate::Schema<ListArgs>& ListArgs::schema() {
  using tpls::validate::Schema;
  static const auto s = Schema<ListArgs>("ListArgs")
                            .field("cursor", &ListArgs::cursor)
                            .field("keyword", &ListArgs::keyword)
                            .field("path_id", &ListArgs::path_id)
                            .field("order", &ListArgs::order)
                            .field("source", &ListArgs::source)
                            .field("search", &ListArgs::search);
  return s;
}

base::Result<DocListItem> DocListItem::from_row(const db::Row& row) {
  return db::read_fields(row, kDocListItemFields);
}

void to_json(nlohmann::json& j, const DocListItem& item) {
  j = nlohmann::json{{"id", item.id},       {"create_at", item.create_at},
                     {"category", item.category}, {"title", item.title},
                     {"summary", item.summary}, {"source", item.source}};
}

// Notes with no stored latest version in this zone are absent from the result, which revoke_latest
// reads as "nothing to replace".
base::Result<std::vector<ExistItem>> Doc::latest_docs(const std::set<std::string>& ids) {
  return db_.fetch_all<ExistItem>(db::select_fields(d::Entity{}, kExistItemFields)
                                      .where(db::eq(d::Column::ZoneId, zone_id_))
                                      .where(db::is_in(d::Column::Id, ids))
                                      .where(db::eq(d::Column::Latest, 1)));
}

base::Result<std::vector<ExistItem>> Doc::existed(const std::vector<std::string>& keys) {
  return db_.fetch_all<ExistItem>(db::select_fields(d::Entity{}, kExistItemFields)
                                      .where(db::eq(d::Column::ZoneId, zone_id_))
                                      .where(db::is_in(d::Column::IdKey, keys)));
}

// Must run inside the caller's transaction and before the save's first read. The lock lasts as
// long as the transaction; without one it would end with this statement and two saves could both
// read the same latest version.
base::Status Doc::lock_zone_for_save() {
  db::SqlWriter sql(db_.backend());
  // SQLite has no FOR UPDATE, so it needs a statement of its own.
  if (db_.backend() == db::Backend::Sqlite) {
    // A write statement takes SQLite's write lock even when it changes nothing; taken
    // first, no other save can slip in between this save's reads and its writes.
    sql.text("UPDATE ").iden(z::Entity{}).text(" SET ").iden(z::Column::Id).text(" = ")
        .iden(z::Column::Id).text(" WHERE 1 = 0");
    KIV_TRY(db_.execute(std::move(sql).finish()));
    return {};
  }
  // The zone's row, locked until the transaction ends: concurrent saves of the zone wait
  // here, and then read what the one before them committed.
  sql.text("SELECT ").iden(z::Column::Id).text(" FROM ").iden(z::Entity{}).text(" WHERE ")
      .iden(z::Column::Id).text(" = ").bind(zone_id_).text(" FOR UPDATE");
  KIV_TRY(db_.query(std::move(sql).finish()));
  return {};
}

// Needs an open transaction: besides the lock, the inserts and the final update must succeed or
// fail together, as in between a note can have two rows flagged latest. An error at any step
// returns at once and leaves the rollback to the caller.
base::Status Doc::insert(const std::vector<DocAddForm>& items) {
  KIV_TRY(lock_zone_for_save());
  // A set, because several versions of one note repeat its id, while each item adds its own
  // version key.
  std::set<std::string> ids;
  std::vector<std::string> keys;
  for (const DocAddForm& item : items) {
    ids.insert(item.id);
    keys.push_back(item.id_key());
  }
  // The latest version of each note so far: stored, then replaced by the versions this
  // save makes latest, so that several new versions of one note leave one latest.
  std::vector<ExistItem> latest = KIV_TRY(latest_docs(ids));
  const std::vector<ExistItem> stored = KIV_TRY(existed(keys));
  std::vector<std::string> superseded;
  for (const DocAddForm& item : items) {
    // Saving a stored version again is not an error, but the stored row keeps its old content.
    if (exist(stored, item.id, item.create_at)) continue;
    auto [becomes_latest, revoked] = revoke_latest(latest, item.id, item.create_at);
    if (revoked) superseded.push_back(std::move(*revoked));
    d::Model row = version_row(item, zone_id_);
    // A version older than the latest is still stored, as history, with the flag at 0.
    row.latest = becomes_latest ? 1 : 0;
    KIV_TRY(db_.execute(db::insert(row)));
    // Keeps `latest` in step for the items that follow. With 100 stored and 200 then 300 in one
    // save, 200 replaces 100 and 300 replaces 200, so both 100 and 200 are superseded and only 300
    // stays latest.
    if (becomes_latest) {
      auto current = std::find_if(latest.begin(), latest.end(),
                                  [&](const ExistItem& e) { return e.id == item.id; });
      if (current == latest.end()) {
        latest.push_back(ExistItem{item.id, item.create_at});
      } else {
        current->create_at = item.create_at;
      }
    }
  }
  // Nothing was replaced, for example when all the notes are new, so no update is sent with an
  // empty key list.
  if (superseded.empty()) return {};
  // Must follow the inserts, since a superseded key can belong to a row this same save has just
  // added, such as 200 in the example above.
  KIV_TRY(db_.execute(db::Update(d::Entity{})
                          .set(d::Column::Latest, 0)
                          .where(db::is_in(d::Column::IdKey, superseded))
                          .where(db::eq(d::Column::ZoneId, zone_id_))));
  return {};
}

namespace {

// The zone's version of note `id` that `fetch` names, read into the fields given.
template <class Fields>
base::Result<std::optional<DocItem>> fetch_version(db::Executor& db, const std::string& zone_id,
                                                   std::string_view id, int64_t ts,
                                                   const Fields& fields) {
  db::Select select = db::select_fields(d::Entity{}, fields)
                          .where(db::eq(d::Column::ZoneId, zone_id))
                          .where(db::eq(d::Column::Id, std::string(id)));
  // A time of 0 or below asks for the latest version; a positive one must equal the creation time
  // exactly, with no fallback to a nearby version.
  if (ts <= 0) {
    select.where(db::eq(d::Column::Latest, 1));
  } else {
    select.where(db::eq(d::Column::CreateAt, ts));
  }
  auto rows = KIV_TRY(db.query(select.limit(1)));
  // A version that is not found is an empty optional, while a failed query is an error.
  if (rows.empty()) return std::optional<DocItem>();
  return std::optional<DocItem>(KIV_TRY(db::read_fields(rows.front(), fields)));
}

}  // namespace

base::Result<std::optional<DocItem>> Doc::fetch(std::string_view id, int64_t ts) {
  return fetch_version(db_, zone_id_, id, ts, kDocItemFields);
}

// Selects everything but the body, so `data` in the result keeps its default value; fetch_data
// reads the body separately.
base::Result<std::optional<DocItem>> Doc::fetch_head(std::string_view id, int64_t ts) {
  return fetch_version(db_, zone_id_, id, ts, kDocHeadFields);
}

base::Result<nlohmann::json> Doc::fetch_data(std::string_view id, int64_t create_at) {
  // By version key, which the primary key answers.
  auto rows = KIV_TRY(db_.query(db::select_fields(d::Entity{}, kDocDataFields)
                                    .where(db::eq(d::Column::IdKey, version_key(id, create_at)))
                                    .where(db::eq(d::Column::ZoneId, zone_id_))
                                    .limit(1)));
  // No such version in this zone gives a JSON null and not an error. The time is always taken
  // literally here: 0 does not mean the latest.
  if (rows.empty()) return nlohmann::json();
  return std::move(KIV_TRY(db::read_fields(rows.front(), kDocDataFields)).data);
}

base::Result<base::list::PageList<DocListItem>> Doc::doc_list(const ListArgs& args) {
  // A missing cursor is passed as empty text; a cursor that cannot be read ends the call before
  // any query runs.
  const base::list::PageCursor cursor =
      KIV_TRY(base::list::PageCursor::create(args.cursor.value_or("")));
  db::Select select = db::select_fields(d::Entity{}, kDocListItemFields)
                          .where(db::eq(d::Column::ZoneId, zone_id_))
                          .where(db::eq(d::Column::Latest, 1));
  // An empty path id counts as no filter, so it does not select the notes stored with an empty
  // path.
  if (args.path_id && !args.path_id->empty()) {
    select.where(db::eq(d::Column::PathId, *args.path_id));
  }
  if (args.source) select.where(db::eq(d::Column::Source, args.source->text()));
  // The keyword's own "%" and "_" stay wildcards.
  if (args.keyword) select.where(db::like(d::Column::Title, "%" + *args.keyword + "%"));
  // Newest first unless an order is given.
  const bool descending = !args.order || args.order->descending();
  // One row more than a page is fetched to learn whether another page follows, without a separate
  // count.
  select.order_by(d::Column::CreateAt, descending ? db::Order::Desc : db::Order::Asc)
      .limit(kPageSize + 1)
      .offset(cursor.offset());
  base::list::PageList<DocListItem> page;
  page.items = KIV_TRY(db_.fetch_all<DocListItem>(select));
  // The extra row is dropped and the cursor points at it. Were kPageSize 20, a first page finding
  // 21 rows would keep 20 and give offset 20; finding exactly 20, it would set no cursor, which
  // marks the last page.
  if (page.items.size() > kPageSize) {
    page.items.resize(kPageSize);
    page.cursor = base::list::PageCursor(cursor.offset() + kPageSize).text();
  }
  return page;
}

}  // namespace roro_vor::note::doc
