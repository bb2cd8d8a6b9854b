#include "note-app/zone/http.hpp"

#include "user/zone_access.hpp"

namespace roro_vor::zone::http {

void to_json(nlohmann::json& j, const UserZoneList& list) {
  j = nlohmann::json::object();
  j["zones"] = list.zones;
}

web::asio::awaitable<tpls::response::ApiReply<UserZoneList>> user_zones(user::passport::Passport me,
                                                                        db::Handle db) {
  auto zones =
      co_await db.run([&](db::Executor& ex) { return zone::Zone::create(ex).user_zones(me.uid); });
  UserZoneList list;
  list.zones = KIV_CO_TRY(std::move(zones));
  co_return tpls::response::RespBody<UserZoneList>{std::move(list)};
}

web::asio::awaitable<std::optional<web::Response>> zone_check(web::RequestContext& ctx) {
  const auto* me = ctx.extensions().get<user::passport::Passport>();
  if (me == nullptr) co_return std::nullopt;
  const auto* db = ctx.state() ? ctx.state()->get<db::Handle>() : nullptr;
  if (db == nullptr) {
    co_return into_response(tpls::response::JsonError(base::Error("missing database handle")));
  }
  // The captured id as sent; the route's own path input has validated it by now.
  auto raw = ctx.capture("zone_id");
  auto zone_id = web::decode_capture("zone_id", raw.value_or(""));
  if (!zone_id.ok()) co_return web::capture_rejection(zone_id.error());
  // A pair the database confirmed a moment ago is taken from memory; anything else is
  // asked for (see user/zone_access.hpp for when a pair is forgotten).
  auto& known = user::zone_access::ZONE_ACCESS();
  if (known.owns(me->uid, *zone_id)) co_return std::nullopt;
  auto checked = co_await db->run(
      [&](db::Executor& ex) { return zone::Zone::create(ex).ensure_user_zone(me->uid, *zone_id); });
  if (!checked.ok()) {
    co_return into_response(tpls::response::JsonError(std::move(checked).error()));
  }
  known.remember(me->uid, *zone_id);
  co_return std::nullopt;
}

}  // namespace roro_vor::zone::http
