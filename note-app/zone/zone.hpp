#pragma once
// Zones: per-user workspaces. A user never creates one; the first listing of a user's
// zones creates the default zone.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "db/database.hpp"
#include "db/time.hpp"

namespace roro_vor::zone::zone {

// The read view of a zone that replies carry.
struct ZoneInfo {
  std::string id;
  db::UtcDateTime update_at;
  std::string name;
  uint8_t is_default = 0;

  static base::Result<ZoneInfo> from_row(const db::Row& row);
  // A selection of exactly the columns id, update_at, name, is_default.
  static db::Select entity_select();
};

// {"id", "is_default" (0 or 1), "name", "update_at" (RFC 3339 in UTC with "Z")}.
void to_json(nlohmann::json& j, const ZoneInfo& zone);

// The RFC 3339 text of a UTC time ending in "Z", with 3, 6 or 9 fraction digits only
// when there is a sub-second part.
std::string rfc3339_utc(db::UtcDateTime time);

// The error of a zone that does not exist or is not the caller's: one text for both.
base::Error not_found_zone(std::string_view zone_id);

// The zone service over one connection; lives for one request.
class Zone {
 public:
  static Zone create(db::Executor& db) { return Zone(db); }

  // The zone with that id, whoever owns it.
  base::Result<std::optional<ZoneInfo>> fetch(std::string_view zone_id);
  // The user's zones, in the order the database returns them.
  base::Result<std::vector<ZoneInfo>> fetch_by_uid(std::string_view uid);
  // Inserts the user's default zone "我的空间" and returns its id.
  base::Result<std::string> setup_default_zone(std::string_view uid);
  // The user's zones, creating the default zone first when there is none.
  base::Result<std::vector<ZoneInfo>> user_zones(std::string_view uid);
  // The zone when it belongs to the user; otherwise `not_found_zone`.
  base::Result<ZoneInfo> ensure_user_zone(std::string_view uid, std::string_view zone_id);

 private:
  explicit Zone(db::Executor& db) : db_(db) {}
  db::Executor& db_;
};

}  // namespace roro_vor::zone::zone
