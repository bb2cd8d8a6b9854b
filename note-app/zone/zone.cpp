/*
 * Reads and creates zone rows and turns them into the JSON that replies carry. Reads go through
 * ZoneInfo, whose selection and row reader share one column list. Listing a user's zones may also
 * write: when the user has none, it inserts a default zone and reads again. The ownership check
 * only reads, so it refuses a user whose default zone has not been created yet.
 */
#include "note-app/zone/zone.hpp"

#include <array>
#include <mutex>

#include "base/utils.hpp"
#include "note-entity/entity/zone.hpp"

namespace roro_vor::zone::zone {
namespace {

namespace z = zeva_dizadu::entity::zone;
constexpr std::string_view kDefaultZoneName = "我的空间";

// The columns of a zone that replies carry.
constexpr std::array kZoneInfoFields{
    db::field<&ZoneInfo::id>(z::Column::Id),
    db::field<&ZoneInfo::update_at>(z::Column::UpdateAt),
    db::field<&ZoneInfo::name>(z::Column::Name),
    db::field<&ZoneInfo::is_default>(z::Column::IsDefault),
};

}  // namespace

base::Result<ZoneInfo> ZoneInfo::from_row(const db::Row& row) {
  return db::read_fields(row, kZoneInfoFields);
}

db::Select ZoneInfo::entity_select() { return db::select_fields(z::Entity{}, kZoneInfoFields); }

std::string rfc3339_utc(db::UtcDateTime time) {
  // The stored form differs only in its offset, which is always "+00:00".
  std::string text = db::format_utc(time);
  constexpr std::string_view kOffset = "+00:00";
  // "2022-12-26T08:00:00+00:00" becomes "2022-12-26T08:00:00Z"; text with another ending is
  // returned as it is.
  if (text.ends_with(kOffset)) text.replace(text.size() - kOffset.size(), kOffset.size(), "Z");
  return text;
}

void to_json(nlohmann::json& j, const ZoneInfo& zone) {
  j = nlohmann::json{{"id", zone.id},
                     {"is_default", zone.is_default},
                     {"name", zone.name},
                     {"update_at", rfc3339_utc(zone.update_at)}};
}

base::Error not_found_zone(std::string_view zone_id) {
  return base::Error("not found zone: " + std::string(zone_id));
}

base::Result<std::optional<ZoneInfo>> Zone::fetch(std::string_view zone_id) {
  return db_.fetch_one<ZoneInfo>(
      ZoneInfo::entity_select().where(db::eq(z::Column::Id, std::string(zone_id))).limit(1));
}

base::Result<std::vector<ZoneInfo>> Zone::fetch_by_uid(std::string_view uid) {
  return db_.fetch_all<ZoneInfo>(
      ZoneInfo::entity_select().where(db::eq(z::Column::Uid, std::string(uid))));
}

// Does not look for an existing default zone; user_zones does that under its lock before calling.
base::Result<std::string> Zone::setup_default_zone(std::string_view uid) {
  z::Model row;
  row.id = base::utils::kiv_nanoid();
  row.uid = std::string(uid);
  row.name = std::string(kDefaultZoneName);
  row.is_default = 1;
  row.create_at = db::utc_now();
  row.update_at = db::utc_now();
  uint64_t inserted = KIV_TRY(db_.execute(db::insert(row)));
  // An insert that runs but adds nothing counts as an error, so a returned id stands for an added
  // row.
  if (inserted == 0) return base::Error("insert default zone failed: no row was added");
  return row.id;
}

base::Result<std::vector<ZoneInfo>> Zone::user_zones(std::string_view uid) {
  // Two first listings of one user at once would each find no zone and each create a
  // default one; listings are serialised so a user gets exactly one.
  static std::mutex first_listing;
  auto zones = KIV_TRY(fetch_by_uid(uid));
  // Users who already have a zone return here without taking the lock.
  if (!zones.empty()) return zones;
  std::lock_guard lock(first_listing);
  // Another caller may have created the zone between the first read and getting the lock; reading
  // again keeps this one from adding a second.
  zones = KIV_TRY(fetch_by_uid(uid));
  if (!zones.empty()) return zones;
  KIV_TRY(setup_default_zone(uid));
  return fetch_by_uid(uid);
}

base::Result<ZoneInfo> Zone::ensure_user_zone(std::string_view uid, std::string_view zone_id) {
  auto found = KIV_TRY(db_.fetch_one<ZoneInfo>(
      ZoneInfo::entity_select()
          .where(db::eq(z::Column::Id, std::string(zone_id)))
          .where(db::eq(z::Column::Uid, std::string(uid)))
          .limit(1)));
  // Id and owner are conditions of one query, so another user's zone gives no row, just as an
  // unknown id does.
  if (!found) return not_found_zone(zone_id);
  return std::move(*found);
}

}  // namespace roro_vor::zone::zone
