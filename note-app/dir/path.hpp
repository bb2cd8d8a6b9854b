#pragma once
// The folder tree of a zone as a closure table: `dir_path` holds one row (ancestor,
// descendant, depth) for every folder and each of its ancestors, itself included at
// depth 0. The one root node "__root" is shared by all zones and has no name record;
// zones are told apart by the name records (name.hpp), which every listing and path
// look-up reads within the zone.
//
// The table is read through the statement builder and written only by the SQL
// templates of the set compiled from assets/sql, rendered by the template engine. The
// templates splice ids and the time text into the statement, so every value spliced is
// checked first: an id we generated, an id that passed the id validator, "__root" or
// our time text, never a value with a quote, a backslash or NUL.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/embed.hpp"
#include "base/error.hpp"
#include "db/database.hpp"
#include "db/time.hpp"
#include "note-app/dir/name.hpp"
#include "template-engine/context.hpp"
#include "tpls/text/load.hpp"
#include "tpls/vellet/shared_vellet.hpp"

namespace roro_vor::dir::path {

// The root node of the closure table, parent of every zone's top-level folders.
inline constexpr std::string_view kRootId = "__root";

// Generated from assets/sql.
const base::embed::CompiledTable& sql_table();

// The six SQL templates of the closure table.
class SqlEmbed final : public base::embed::CompiledEmbed, public tpls::text::LoadTpls {
 public:
  SqlEmbed() : CompiledEmbed(sql_table()) {}

  // Loads every template ("loaded tpl names: ..." at INFO under this module); the set
  // has no assets.
  base::Result<::vellet::Vellet> load_with_assets(const base::embed::Embed* assets) const override;
};

// The shared template set of SqlEmbed, built on first use (concurrent first users wait)
// and never rebuilt. A set that cannot be built fails every use with "load sql template
// failed" over the cause.
const base::Result<tpls::vellet::SharedVellet>& SQL_TPL();

// The "CreateAt" text of the templates: "2022-12-26 12:00:00.500 UTC", the fraction
// only when it is not zero, with 3, 6 or 9 digits.
std::string create_at_text(db::UtcDateTime time);

// Partial rows of `dir_path`.
struct AncestorItem {
  std::string ancestor;
  uint16_t depth = 0;
  static base::Result<AncestorItem> from_row(const db::Row& row);
};
struct DescendantItem {
  std::string descendant;
  uint16_t depth = 0;
  static base::Result<DescendantItem> from_row(const db::Row& row);
};

// A sub-folder as listed: {"id", "name", "update_at" (RFC 3339 in UTC with "Z")}.
struct DirItem {
  std::string id;
  std::string name;
  db::UtcDateTime update_at;
};
void to_json(nlohmann::json& j, const DirItem& item);

// A folder's ids and names from its top-level folder down to itself, each joined with
// "/": {"id_path", "name_path"}, both always present.
struct DirPathString {
  std::string id_path;
  std::string name_path;
};
void to_json(nlohmann::json& j, const DirPathString& path);

// The tree service of one zone over a connection; lives for one operation.
//
// The writes (`mk_all` per folder, `mv`, `rename`) are serialised within the process,
// so a name check and its insert, and the root check and its insert, cannot interleave
// with another write, and each runs in a transaction of its own: a failure leaves no
// half-written folder and no subtree cut loose. Over an executor that is already a
// transaction they join it instead (and are not serialised: the caller's transaction
// holds what the lock would otherwise wait for).
//
// Every folder id a write is given must name a folder of the zone (or be empty for the
// top level): another zone's id, or an id that names no folder, fails with
// `name::dir_missing(id)` and writes nothing.
class DirPath {
 public:
  DirPath(db::Executor& db, std::string zone_id) : db_(db), zone_id_(std::move(zone_id)) {}

  // A context with "TableName", "FieldParent", "FieldChild", "FieldDepth",
  // "FieldCreateAt" and "CreateAt" (now); callers add the template's own ids.
  static ::vellet::context::Context tpl_context();
  // Renders "<name>.sql" with `context`, logs "dir template render: <sql>" at DEBUG and
  // runs the statement. A spliced value holding a quote, a backslash or NUL is refused
  // with "unsafe value in dir template: <key>" before anything runs.
  base::Status exec_tpl(std::string_view name, ::vellet::context::Context context);

  // Writes the root's self row unless it is there ("execute create root dir path
  // failed" over the cause).
  base::Status ensure_root_node();
  // Writes the closure rows of the new folder `new_id` under `parent_id` (empty: the
  // root, made first when missing); "execute create dir path failed" over the cause.
  base::Status create_path(std::string_view parent_id, std::string_view new_id);
  // Creates a folder for each "/"-separated segment of `name_path` (empty segments
  // count, and fail), each under the one before, starting under `parent_id` (none: the
  // top level). Returns the id of the first folder created. A failing segment leaves
  // the folders before it.
  base::Result<std::string> mk_all(const std::optional<std::string>& parent_id,
                                   std::string_view name_path);
  // Renames the zone's folder (see DirName::rename); the tree is not touched.
  base::Status rename(std::string_view id, std::string_view new_name);
  // Moves folder `id` with its subtree under `new_parent_id` (empty: the top level).
  // Fails with "can not move to children" when the new parent lies in the subtree. The
  // name record keeps the parent it was created under.
  base::Status mv(std::string_view id, std::string_view new_parent_id);

  // The ancestor rows of `id`, itself included, deepest ancestor first.
  base::Result<std::vector<AncestorItem>> fetch_ancestor(std::string_view id);
  // The ids from the top-level folder down to `id`; empty for "__root" and unknown ids.
  base::Result<std::vector<std::string>> path_id_list(std::string_view id);
  // The ids and names of `path_id_list`; an id without a name record in the zone fails
  // with `name::dir_missing(id)`.
  base::Result<DirPathString> path_string(std::string_view id);
  // The zone's folders one level below `id` (none: the top level), at most
  // DirName::kFetchLimit, in the database's order.
  base::Result<std::vector<DirItem>> sub_dir(const std::optional<std::string>& id);

  // The name service over the same connection and zone.
  name::DirName name_service() const { return name::DirName(db_, zone_id_); }

 private:
  // The zone's folder `id`, or `name::dir_missing(id)`.
  base::Status ensure_zone_dir(db::Executor& db, std::string_view id) const;

  db::Executor& db_;
  std::string zone_id_;
};

}  // namespace roro_vor::dir::path
