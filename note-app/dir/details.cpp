/*
 * Reads a folder's zone first and then its path through the same executor, and shapes the pair as
 * JSON.
 */
#include "note-app/dir/details.hpp"

namespace roro_vor::dir::details {

void to_json(nlohmann::json& j, const PathDetails& details) {
  j = nlohmann::json{{"path", details.path}, {"zone", details.zone}};
}

base::Result<PathDetails> path_details(db::Executor& db, std::string_view zone_id,
                                       std::string_view dir_id) {
  auto zone = KIV_TRY(zone::zone::Zone::create(db).fetch(zone_id));
  if (!zone) return zone::zone::not_found_zone(zone_id);
  PathDetails details;
  details.path = KIV_TRY(path::DirPath(db, std::string(zone_id)).path_string(dir_id));
  // The empty case has returned above, so the optional holds a value to move from.
  details.zone = std::move(*zone);
  return details;
}

}  // namespace roro_vor::dir::details
