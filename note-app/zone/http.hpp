#pragma once
// GET "/api/zone/list" and the zone check of the zone-scoped routes.

#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "db/handle.hpp"
#include "kit/response.hpp"
#include "kit/state.hpp"
#include "note-app/zone/zone.hpp"
#include "user/passport_input.hpp"

namespace roro_vor::zone::http {

struct UserZoneList {
  std::vector<zone::ZoneInfo> zones;
};
void to_json(nlohmann::json& j, const UserZoneList& list);

web::asio::awaitable<tpls::response::ApiReply<UserZoneList>> user_zones(user::passport::Passport me,
                                                                        db::Handle db);

// The guard of the zone router: when the route took the required passport, the
// ":zone_id" of the path must be one of that user's zones ("not found zone: <id>",
// answered as an E500 error reply). Routes without a passport pass unchecked.
web::asio::awaitable<std::optional<web::Response>> zone_check(web::RequestContext& ctx);

}  // namespace roro_vor::zone::http
