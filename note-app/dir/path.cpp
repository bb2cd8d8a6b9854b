/*
 * Keeps the folder tree in the closure table and turns it back into paths and listings. A write
 * goes through write_folders, which opens a transaction; inside it the name record is checked or
 * written first, then a SQL template is filled by tpl_context and run by exec_tpl. Reads use bound
 * statements to get ids from the closure table, then ask the name service for their records, and
 * that second step limits the result to the zone. The lock and the template set are shared by the
 * whole process.
 */
#include "note-app/dir/path.hpp"

#include <array>
#include <mutex>

#include "logging/log.hpp"
#include "note-app/zone/zone.hpp"
#include "note-entity/entity/dir_path.hpp"
#include "tpls/vellet/engine_error.hpp"

namespace roro_vor::dir::path {
namespace {

namespace dp = zeva_dizadu::entity::dir_path;
constexpr std::string_view kTarget = "roro_vor::dir::path";

// One table of fields serves both the select list and from_row, so the columns asked for and the
// members filled cannot drift apart.
constexpr std::array kAncestorFields{
    db::field<&AncestorItem::ancestor>(dp::Column::Ancestor),
    db::field<&AncestorItem::depth>(dp::Column::Depth),
};
constexpr std::array kDescendantFields{
    db::field<&DescendantItem::descendant>(dp::Column::Descendant),
    db::field<&DescendantItem::depth>(dp::Column::Depth),
};

// The context keys whose values the templates put between quotes.
constexpr std::array<std::string_view, 6> kSplicedKeys{"ParentId",  "NewChild", "MoveId",
                                                       "NewParent", "Id",       "CreateAt"};

// The length 3 is spelled out because the set contains a NUL, at which a plain literal would end.
// An id such as a'b would close the quoted text in the statement early, so it is refused.
bool safe_to_splice(std::string_view value) {
  return value.find_first_of(std::string_view("'\\\0", 3)) == std::string_view::npos;
}

// Folder writes of this process, one at a time (see DirPath).
std::mutex& folder_writes() {
  static std::mutex m;
  return m;
}

// Runs `body(Executor&)` serialised and in a transaction of its own, or, over an open
// transaction, inside that one. The lock is taken before the transaction starts: a
// writer waiting for the lock must hold no connection the lock's holder needs.
template <class F>
std::invoke_result_t<F&, db::Executor&> write_folders(db::Executor& db, F body) {
  auto* database = dynamic_cast<db::Database*>(&db);
  // Anything but a Database is taken for an open transaction, so the body joins it and takes no
  // lock. The mutex is not recursive: a body must work through the executor it is given, since a
  // nested call with the Database would wait for itself.
  if (database == nullptr) return body(db);
  std::lock_guard lock(folder_writes());
  return database->with_transaction(body);
}

// Keeps empty segments: "a//b" gives "a", "" and "b", and an empty path gives one empty segment,
// so mk_all reports an empty name instead of creating nothing without a word.
std::vector<std::string> split_segments(std::string_view path) {
  std::vector<std::string> segments;
  size_t start = 0;
  while (true) {
    size_t slash = path.find('/', start);
    segments.emplace_back(
        path.substr(start, slash == std::string_view::npos ? slash : slash - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return segments;
}

std::string join(const std::vector<std::string>& parts) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += '/';
    out += parts[i];
  }
  return out;
}

}  // namespace

base::Result<::vellet::Vellet> SqlEmbed::load_with_assets(const base::embed::Embed* assets) const {
  return tpls::text::load_embed(*this, assets, kTarget);
}

const base::Result<tpls::vellet::SharedVellet>& SQL_TPL() {
  static const base::Result<tpls::vellet::SharedVellet> shared =
      []() -> base::Result<tpls::vellet::SharedVellet> {
    auto made = tpls::vellet::SharedVellet::create_from_loader(SqlEmbed());
    if (!made.ok()) return std::move(made).error().context("load sql template failed");
    return made;
  }();
  return shared;
}

std::string create_at_text(db::UtcDateTime time) {
  // The stored form "2022-12-26T12:00:00.500+00:00" with a blank for the "T" and
  // " UTC" for the offset.
  std::string text = db::format_utc(time);
  constexpr std::string_view kOffset = "+00:00";
  if (text.ends_with(kOffset)) text.resize(text.size() - kOffset.size());
  if (auto t = text.find('T'); t != std::string::npos) text[t] = ' ';
  return text + " UTC";
}

base::Result<AncestorItem> AncestorItem::from_row(const db::Row& row) {
  return db::read_fields(row, kAncestorFields);
}

base::Result<DescendantItem> DescendantItem::from_row(const db::Row& row) {
  return db::read_fields(row, kDescendantFields);
}

void to_json(nlohmann::json& j, const DirItem& item) {
  j = nlohmann::json{
      {"id", item.id}, {"name", item.name}, {"update_at", zone::zone::rfc3339_utc(item.update_at)}};
}

void to_json(nlohmann::json& j, const DirPathString& path) {
  j = nlohmann::json{{"id_path", path.id_path}, {"name_path", path.name_path}};
}

::vellet::context::Context DirPath::tpl_context() {
  ::vellet::context::Context context;
  // Table and column names come from the entity that the statement builder uses too, so templates
  // and reads agree on them. They are fixed by the code and therefore not among kSplicedKeys.
  context.insert("TableName", std::string(dp::iden(dp::Entity{})));
  context.insert("FieldParent", std::string(dp::iden(dp::Column::Ancestor)));
  context.insert("FieldChild", std::string(dp::iden(dp::Column::Descendant)));
  context.insert("FieldDepth", std::string(dp::iden(dp::Column::Depth)));
  context.insert("FieldCreateAt", std::string(dp::iden(dp::Column::CreateAt)));
  context.insert("CreateAt", create_at_text(db::utc_now()));
  return context;
}

base::Status DirPath::exec_tpl(std::string_view name, ::vellet::context::Context context) {
  // A key that the template does not use is simply absent and is skipped. A value under one of
  // these keys that is not a string is refused like an unfit one, since its text cannot be
  // checked.
  for (std::string_view key : kSplicedKeys) {
    const auto* value = context.get(key);
    if (value == nullptr) continue;
    const std::string* text = value->as_string();
    if (text == nullptr || !safe_to_splice(*text)) {
      return base::Error("unsafe value in dir template: " + std::string(key));
    }
  }
  const auto& shared = SQL_TPL();
  if (!shared.ok()) return shared.error();
  auto set = KIV_TRY(shared->try_vellet());
  auto rendered = set->render(std::string(name) + ".sql", context);
  if (!rendered.ok()) return tpls::vellet::from_engine_error(rendered.error());
  KIV_DEBUG(kTarget, "dir template render: {}", *rendered);
  // The rendered text is run as it stands with nothing bound, so the check above has to come
  // first. The log line precedes this because the text is moved away here.
  KIV_TRY(db_.execute(db::Statement::raw(std::move(*rendered))));
  return {};
}

base::Status DirPath::ensure_root_node() {
  // One row with the root as ancestor is enough proof that it exists, hence the limit of 1.
  auto root = KIV_TRY(
      db_.fetch_one<DescendantItem>(db::select_fields(dp::Entity{}, kDescendantFields)
                                        .where(db::eq(dp::Column::Ancestor, std::string(kRootId)))
                                        .limit(1)));
  if (root) return {};
  auto context = tpl_context();
  // With an empty parent the SELECT half of the insert template finds no row to copy, so only the
  // self row ("__root", "__root", 0) is written.
  context.insert("ParentId", std::string());
  context.insert("NewChild", std::string(kRootId));
  return exec_tpl("insert", std::move(context)).context("execute create root dir path failed");
}

// Copies each ancestor row of the parent one level deeper and adds the self row. If p has the rows
// (__root, p, 1) and (p, p, 0), a new c gets (__root, c, 2), (p, c, 1) and (c, c, 0). A parent
// without rows would leave c with its self row alone, cut off from the root, so callers must make
// sure that the parent exists.
base::Status DirPath::create_path(std::string_view parent_id, std::string_view new_id) {
  std::string parent(parent_id);
  if (parent.empty()) {
    KIV_TRY(ensure_root_node());
    parent = kRootId;
  }
  auto context = tpl_context();
  context.insert("ParentId", std::move(parent));
  context.insert("NewChild", std::string(new_id));
  return exec_tpl("insert", std::move(context)).context("execute create dir path failed");
}

// Takes the executor as an argument so that the check runs in the caller's transaction, not on the
// connection of this object. The record itself is dropped; only success counts.
base::Status DirPath::ensure_zone_dir(db::Executor& db, std::string_view id) const {
  KIV_TRY(name::DirName(db, zone_id_).fetch_one(id));
  return {};
}

base::Result<std::string> DirPath::mk_all(const std::optional<std::string>& parent_id,
                                          std::string_view name_path) {
  std::string parent = parent_id.value_or("");
  std::string first;
  // Only the parent passed in needs a check, and an empty one means the top level. Later parents
  // were created by this loop.
  bool checked_parent = parent.empty();
  for (const std::string& segment : split_segments(name_path)) {
    // Each segment has its own lock and transaction, so with "a/b" a failure at b keeps a, and
    // another writer may get in between the two.
    std::string id = KIV_TRY(write_folders(db_, [&](db::Executor& tx) -> base::Result<std::string> {
      if (!checked_parent) KIV_TRY(ensure_zone_dir(tx, parent));
      DirPath in_tx(tx, zone_id_);
      // A top-level folder gets an empty parent in its name record, while create_path turns the
      // same empty parent into "__root" for the closure table.
      std::string made = KIV_TRY(in_tx.name_service().insert(parent, segment));
      KIV_TRY(in_tx.create_path(parent, made));
      return made;
    }));
    checked_parent = true;
    if (first.empty()) first = id;
    parent = std::move(id);
  }
  return first;
}

base::Status DirPath::rename(std::string_view id, std::string_view new_name) {
  return write_folders(db_, [&](db::Executor& tx) -> base::Status {
    return name::DirName(tx, zone_id_).rename(id, new_name);
  });
}

base::Status DirPath::mv(std::string_view id, std::string_view new_parent_id) {
  return write_folders(db_, [&](db::Executor& tx) -> base::Status {
    KIV_TRY(ensure_zone_dir(tx, id));
    // The root has no name record and would fail the zone check, so an empty parent is replaced by
    // it and the check below is left out. Passing "__root" itself is answered with dir_missing.
    std::string parent = new_parent_id.empty() ? std::string(kRootId) : std::string(new_parent_id);
    if (!new_parent_id.empty()) KIV_TRY(ensure_zone_dir(tx, new_parent_id));
    DirPath in_tx(tx, zone_id_);
    // The ancestors include the new parent itself, so moving a folder into itself is refused too.
    // With a/b/c, moving a under c finds a among __root, a, b, c and stops; going on would make a
    // cycle.
    for (const auto& item : KIV_TRY(in_tx.fetch_ancestor(parent))) {
      if (item.ancestor == id) return base::Error("can not move to children");
    }
    auto context = tpl_context();
    context.insert("MoveId", std::string(id));
    context.insert("NewParent", std::move(parent));
    // The old links go before the new ones are added. The context is copied here and moved into
    // the second step, so both carry the same ids and time, and sharing one transaction keeps the
    // subtree from being left between the two.
    KIV_TRY(in_tx.exec_tpl("moveStepDelete", context));
    return in_tx.exec_tpl("moveStepAdd", std::move(context));
  });
}

base::Result<std::vector<AncestorItem>> DirPath::fetch_ancestor(std::string_view id) {
  return db_.fetch_all<AncestorItem>(db::select_fields(dp::Entity{}, kAncestorFields)
                                         .where(db::eq(dp::Column::Descendant, std::string(id)))
                                         .order_by(dp::Column::Depth, db::Order::Desc));
}

base::Result<std::vector<std::string>> DirPath::path_id_list(std::string_view id) {
  auto ancestors = KIV_TRY(fetch_ancestor(id));
  std::vector<std::string> ids;
  // The first row has the greatest depth and is the root, which is no part of a path: __root, p, c
  // becomes p, c. The root's own single row and an unknown id with no rows both give an empty
  // list.
  for (size_t i = 1; i < ancestors.size(); ++i) ids.push_back(std::move(ancestors[i].ancestor));
  return ids;
}

base::Result<DirPathString> DirPath::path_string(std::string_view id) {
  auto ids = KIV_TRY(path_id_list(id));
  DirPathString out;
  if (ids.empty()) return out;
  auto names = KIV_TRY(name_service().fetch_map(ids));
  std::vector<std::string> parts;
  // Walks the ids, not the map, because only the ids are in path order. An id whose record is not
  // in this zone ends the look-up here.
  for (const auto& dir_id : ids) {
    auto found = names.find(dir_id);
    if (found == names.end()) return name::dir_missing(dir_id);
    parts.push_back(found->second.name);
  }
  out.id_path = join(ids);
  out.name_path = join(parts);
  return out;
}

base::Result<std::vector<DirItem>> DirPath::sub_dir(const std::optional<std::string>& id) {
  std::string parent = id.value_or(std::string(kRootId));
  // Depth 1 selects direct children only. Under the shared root this returns the top-level folders
  // of all zones; the name look-up below keeps those of this zone.
  auto children =
      KIV_TRY(db_.fetch_all<DescendantItem>(db::select_fields(dp::Entity{}, kDescendantFields)
                                                .where(db::eq(dp::Column::Ancestor, parent))
                                                .where(db::eq(dp::Column::Depth, 1))));
  std::vector<std::string> ids;
  ids.reserve(children.size());
  for (auto& child : children) ids.push_back(std::move(child.descendant));
  std::vector<DirItem> items;
  for (auto& record : KIV_TRY(name_service().fetch(ids))) {
    items.push_back(DirItem{std::move(record.id), std::move(record.name), record.update_at});
  }
  return items;
}

}  // namespace roro_vor::dir::path
