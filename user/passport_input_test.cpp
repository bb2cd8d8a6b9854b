// The passport inputs take the app secret from the router state of the server they serve.
#include "user/passport_input.hpp"

#include <gtest/gtest.h>

#include "kit/response.hpp"
#include "web/router.hpp"
#include "web/testing.hpp"

namespace {

using user::passport::OptionPassport;
using user::passport::Passport;

// Answers with the uid, so the response body shows whose session the input resolved.
web::asio::awaitable<tpls::response::RespBody<std::string>> required(Passport me) {
  co_return tpls::response::RespBody<std::string>{me.uid};
}
// Answers "anonymous" when the request carried no token, which keeps that case apart from a
// refusal.
web::asio::awaitable<tpls::response::RespBody<std::string>> optional(OptionPassport me) {
  co_return tpls::response::RespBody<std::string>{me.passport ? me.passport->uid : "anonymous"};
}

// A server whose state holds the account settings with `secret`, or none without one.
web::Service server(std::optional<std::string> secret) {
  auto state = std::make_shared<web::State>();
  // Without a secret the state stays empty, so the settings input fails as soon as a request
  // brings a token.
  if (secret) state->insert(user::setup::SetupConf{*secret});
  web::Router router;
  router.get("/required", web::handler(&required)).get("/optional", web::handler(&optional));
  router.with_state(state);
  return std::move(router).into_service().value();
}

// Signs in through the process-wide session cache, not through a server, so every token made here
// is live for all servers in the test. Only the secret it was issued under differs.
std::string token_under(const std::string& secret, const std::string& uid) {
  Passport p{"", uid, "acc-" + uid, std::nullopt};
  return user::passport::passport_center().checkin(p, secret).value();
}

TEST(PassportInputTest, TokensAreCheckedAgainstTheSecretOfTheServersOwnState) {
  web::Service a = server("secret-a");
  web::Service b = server("secret-b");
  web::Service unset = server(std::nullopt);
  // Both sessions sit in the same cache. When server a refuses of_b, the cause is therefore the
  // secret and not a missing session.
  std::string of_a = token_under("secret-a", "u-a");
  std::string of_b = token_under("secret-b", "u-b");
  constexpr std::string_view kInvalid = R"({"code":"E401","message":"Invalid token"})";
  constexpr std::string_view kMissing = R"({"code":"E401","message":"Missing token"})";
  // Refusals of a token are expected with status 200 and E401 in the body; only missing settings
  // answer 500. The unset server replies normally to requests without a token, because the
  // settings are not read for them.
  struct {
    const web::Service* service;
    std::string path, token;
    unsigned status;
    std::string_view body;
  } cases[] = {
      {&a, "/required", of_a, 200, R"({"body":"u-a","code":"ok"})"},
      {&a, "/optional", of_a, 200, R"({"body":"u-a","code":"ok"})"},
      {&b, "/required", of_b, 200, R"({"body":"u-b","code":"ok"})"},
      {&a, "/required", of_b, 200, kInvalid},
      {&b, "/optional", of_a, 200, kInvalid},
      {&a, "/required", "", 200, kMissing},
      {&a, "/optional", "", 200, R"({"body":"anonymous","code":"ok"})"},
      // Without account settings a token cannot be checked: refused, the process goes on.
      {&unset, "/required", of_a, 500, "missing application state"},
      {&unset, "/optional", of_a, 500, "missing application state"},
      {&unset, "/required", "", 200, kMissing},
      {&unset, "/optional", "", 200, R"({"body":"anonymous","code":"ok"})"},
  };
  for (const auto& c : cases) {
    web::Headers h;
    // An empty token in the table means no Authorization header at all, not a header with nothing
    // after "Bearer ".
    if (!c.token.empty()) h.add("Authorization", "Bearer " + c.token);
    web::Response r = web::testing::serve(*c.service, web::testing::make_request("GET", c.path, h));
    EXPECT_EQ(r.status(), c.status) << c.path << " " << c.token;
    EXPECT_EQ(r.body(), c.body) << c.path << " " << c.token;
  }
}

}  // namespace
