#pragma once
// Where a folder sits: its id path and name path from the top-level folder down to the
// folder itself, with the zone's record. The folder API's info route answers with it;
// the note store and publishing call it for the folder of a note.

#include <nlohmann/json.hpp>
#include <string_view>

#include "base/error.hpp"
#include "db/database.hpp"
#include "note-app/dir/path.hpp"
#include "note-app/zone/zone.hpp"

namespace roro_vor::dir::details {

// {"path": {"id_path", "name_path"}, "zone": {"id", "is_default", "name", "update_at"}}.
struct PathDetails {
  path::DirPathString path;
  zone::zone::ZoneInfo zone;
};
void to_json(nlohmann::json& j, const PathDetails& details);

// The path of folder `dir_id` in zone `zone_id`, read with at most three queries (the
// zone, the folder's ancestors, their names) and writing nothing; `db` may be the
// database or an open transaction.
//
// - The zone is looked up by id alone: the caller has checked whose it is. A missing
//   zone fails with "not found zone: <zone_id>" before any path query.
// - An id that names no folder (the empty text, "__root", an unknown id) gives empty
//   `id_path` and `name_path`; that is no error.
// - A folder of the chain without a name record in this zone (another zone's folder)
//   fails with `name::dir_missing` for the first such id from the top down.
// - The path is the folder's place in the tree now, after any move.
// Database errors come back unchanged.
base::Result<PathDetails> path_details(db::Executor& db, std::string_view zone_id,
                                       std::string_view dir_id);

}  // namespace roro_vor::dir::details
