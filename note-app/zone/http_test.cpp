// The zone check as the zone router runs it: after a route's inputs, before its work.
#include "note-app/zone/http.hpp"

#include <gtest/gtest.h>

#include "migration/testing/temp_database.hpp"
#include "note-app/httpd/zone_param.hpp"
#include "user/setup.hpp"
#include "web/router.hpp"
#include "web/testing.hpp"

using roro_vor::zone::zone::Zone;
using user::passport::Passport;

namespace {

// A zone route of the usual shape: passport, zone id, database.
web::asio::awaitable<tpls::response::RespBody<std::string>> probe(
    Passport, tpls::validate::ValidatedPath<roro_vor::httpd::ZoneIdPathParam> zone,
    db::Handle) {
  // Echoes the id from the path, so a reply that carries it shows the request got past both the
  // inputs and the guard.
  co_return tpls::response::RespBody<std::string>{zone->zone_id};
}

// Serves the probe route through a router over a temporary database, so the tests compare whole
// reply bodies.
class ZoneCheckTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(temp_.ok());
    auto state = std::make_shared<web::State>();
    state->insert(db::Handle(temp_.db()));
    // Must be the same string that token_for passes to checkin, or the tokens would not be
    // accepted.
    state->insert(user::setup::SetupConf{"zone-check-secret"});
    web::Router zone;
    zone.guard(roro_vor::zone::http::zone_check);
    zone.get("/probe", web::handler(&probe));
    web::Router api;
    // Nesting under ":zone_id" is what supplies the capture that zone_check reads by that name.
    ASSERT_TRUE(api.nest("/:zone_id", std::move(zone)).ok());
    api.with_state(state);
    auto service = std::move(api).into_service();
    ASSERT_TRUE(service.ok()) << service.error().one_line();
    service_ = std::move(service).value();
  }

  std::string token_for(const std::string& uid) {
    Passport p{"", uid, "acc-" + uid, std::nullopt};
    return *user::passport::passport_center().checkin(p, "zone-check-secret");
  }
  std::string get(const std::string& path, const std::string& token) {
    web::Headers h;
    if (!token.empty()) h.add("Authorization", "Bearer " + token);
    return std::string(web::testing::serve(service_, web::testing::make_request("GET", path, h)).body());
  }

  migration::testing::TempDatabase temp_;
  // Taken from temp_, so temp_ has to stay declared before it: members are initialised in
  // declaration order.
  db::Database* db_ = &temp_.db();
  web::Service service_;
};

TEST_F(ZoneCheckTest, OwnZonePassesOthersAndMissingOnesAreRefusedAlike) {
  // Listing creates each user's default zone. The guard only looks zones up, so both must exist
  // before the requests.
  std::string mine = Zone::create(*db_).user_zones("me").value().at(0).id;
  std::string theirs = Zone::create(*db_).user_zones("them").value().at(0).id;
  std::string me = token_for("me");
  EXPECT_EQ(get("/" + mine + "/probe", me), R"({"body":")" + mine + R"(","code":"ok"})");
  EXPECT_EQ(get("/" + theirs + "/probe", me),
            R"({"code":"E500","message":"not found zone: )" + theirs + R"("})");
  EXPECT_EQ(get("/AAAAAAAAAAAAAAAA/probe", me),
            R"({"code":"E500","message":"not found zone: AAAAAAAAAAAAAAAA"})");
}

TEST_F(ZoneCheckTest, InputsAnswerBeforeTheCheck) {
  // Without a token the passport input replies first, so the unknown zone id is never reported.
  EXPECT_EQ(get("/AAAAAAAAAAAAAAAA/probe", ""), R"({"code":"E401","message":"Missing token"})");
  // One character shorter than the id above, so the path input rejects it with E400 before the
  // zone is looked up.
  std::string reply = get("/AAAAAAAAAAAAAAA/probe", token_for("me"));
  EXPECT_EQ(reply,
            R"({"code":"E400","fields":{"zone_id":[{"code":"无效的ID参数","message":null,)"
            R"("params":{"value":"AAAAAAAAAAAAAAA"}}]},"message":"bad request: validate parameters failed"})");
}

}  // namespace
