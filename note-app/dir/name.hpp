#pragma once
// Folder names: the name record of every folder of a zone (table `dir_name`), under the
// rule that the folders created under one parent have different names.
//
// A record keeps the parent the folder was created under, also after a move (the tree
// itself lives in the closure table, see path.hpp), and the name checks read that
// stored parent. Every statement binds its values.

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/error.hpp"
#include "db/database.hpp"
#include "db/time.hpp"

namespace roro_vor::dir::name {

// The domain errors of folder names; each is passed up as a base::Error of its own kind
// whose text is the display text.
enum class DirNameError { EmptyName, DirMissing, NameExisted };

inline constexpr std::string_view kEmptyNameKind = "dir::EmptyName";
inline constexpr std::string_view kDirMissingKind = "dir::DirMissing";
inline constexpr std::string_view kNameExistedKind = "dir::NameExisted";

// "目录名称不能为空".
base::Error empty_name();
// "目录未找到:" followed by `id`.
base::Error dir_missing(std::string_view id);
// "目录已存在".
base::Error name_existed();

// `text` without the Unicode White_Space characters at either end (not only ASCII
// blanks: U+3000, U+00A0, U+2028 and the rest go too). Ill-formed UTF-8 is kept as it is.
std::string_view trim_white_space(std::string_view text);

// A name record as read (every column but `zone_id`).
struct DirNameInfo {
  std::string id;
  db::UtcDateTime create_at;
  db::UtcDateTime update_at;
  std::string parent_id;
  std::string name;

  static base::Result<DirNameInfo> from_row(const db::Row& row);
};

using DirNameMap = std::unordered_map<std::string, DirNameInfo>;

// The records by id; a later record of an id replaces an earlier one.
DirNameMap into_maps(std::vector<DirNameInfo> records);

// The folder-name service of one zone over a connection (or an open transaction); lives
// for one operation. It does not serialise concurrent writers: DirPath does.
class DirName {
 public:
  // At most this many records come back from one `fetch`.
  static constexpr uint64_t kFetchLimit = 1000;

  DirName(db::Executor& db, std::string zone_id) : db_(db), zone_id_(std::move(zone_id)) {}

  // Writes the record of a new folder named `name` trimmed, under `parent_id` as given
  // (empty: the top level), and returns its new id. Fails with `empty_name` when nothing
  // is left of the name, `name_existed` when the parent has a folder of that name,
  // "get id by dir name failed" or "write dirname failed" over a database error.
  base::Result<std::string> insert(std::string_view parent_id, std::string_view name);
  // The zone's records of these ids, at most kFetchLimit, in the database's order; ids
  // of other zones and unknown ids are missing.
  base::Result<std::vector<DirNameInfo>> fetch(const std::vector<std::string>& ids);
  base::Result<DirNameMap> fetch_map(const std::vector<std::string>& ids);
  // The id of the zone's folder named `name` (compared as stored) under `parent_id`.
  base::Result<std::optional<std::string>> get_id_by_name(std::string_view parent_id,
                                                          std::string_view name);
  // Whether such a folder exists; "get id by dir name failed" over a database error.
  base::Result<bool> is_exist(std::string_view parent_id, std::string_view name);
  // Gives the zone's folder `id` the name `new_name` exactly as passed (no trim) and a
  // new update time. Fails with `dir_missing(id)` when the zone has no such folder and
  // with `name_existed` when a folder of its stored parent bears that name already,
  // itself included.
  base::Status rename(std::string_view id, std::string_view new_name);
  // The zone's record of `id`, or `dir_missing(id)`.
  base::Result<DirNameInfo> fetch_one(std::string_view id);

 private:
  db::Executor& db_;
  std::string zone_id_;
};

}  // namespace roro_vor::dir::name
