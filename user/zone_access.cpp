#include "user/zone_access.hpp"

namespace user::zone_access {
namespace {

// The user id's length, ":", the user id, the zone id: whatever either id holds, no two
// pairs share a key.
std::string pair_key(std::string_view uid, std::string_view zone_id) {
  std::string key = std::to_string(uid.size());
  key.reserve(key.size() + 1 + uid.size() + zone_id.size());
  key.push_back(':');
  key.append(uid).append(zone_id);
  return key;
}

}  // namespace

bool ZoneAccessCache::owns(std::string_view uid, std::string_view zone_id) const {
  return store_.get(pair_key(uid, zone_id)).has_value();
}

void ZoneAccessCache::remember(std::string_view uid, std::string_view zone_id) {
  store_.insert(pair_key(uid, zone_id), true);
}

ZoneAccessCache& ZONE_ACCESS() {
  static ZoneAccessCache cache;
  return cache;
}

}  // namespace user::zone_access
