/*
 * Checks who may use the sign-in route that asks for no password, first as a rule and then as a
 * served route. The two tables call `is_local_caller` directly with a peer, headers and a listen
 * host. The fixture below them builds a router around its own state and sends it made-up requests,
 * so the extractor's refusals, the handler and the database rows are exercised together.
 */
#include "note-app/client/http.hpp"

#include <gtest/gtest.h>

#include "base/utils.hpp"
#include "migration/testing/temp_database.hpp"
#include "user/http.hpp"
#include "user/user.hpp"
#include "web/router.hpp"
#include "web/testing.hpp"

using roro_vor::client::http::is_local_caller;
using roro_vor::client::http::LocalCaller;

TEST(LocalCallerTest, Table) {
  struct Case {
    const char* peer;
    const char* host;    // nullptr: no header
    const char* origin;  // nullptr: no header
    // A bare host without port or brackets, the form `host_part` hands to the check.
    const char* listen_host;
    bool local;
  } cases[] = {
      {"127.0.0.1", "127.0.0.1:9080", nullptr, "127.0.0.1", true},
      {"127.0.0.1", "localhost:9080", "http://localhost:9080", "127.0.0.1", true},
      {"::1", "[::1]:9080", "http://[::1]:9080", "::1", true},
      {"::ffff:127.0.0.1", "127.0.0.1:9080", nullptr, "127.0.0.1", true},
      {"127.0.0.1", "notes.lan:9080", nullptr, "notes.lan", true},
      // Another machine, another site, another host name.
      {"192.168.1.20", "127.0.0.1:9080", nullptr, "0.0.0.0", false},
      {"127.0.0.1", "127.0.0.1:9080", "http://evil.example", "127.0.0.1", false},
      {"127.0.0.1", "127.0.0.1:9080", "http://127.0.0.1:8000", "127.0.0.1", false},
      {"127.0.0.1", "127.0.0.1:9080", "null", "127.0.0.1", false},
      {"127.0.0.1", "evil.example", nullptr, "127.0.0.1", false},
      {"127.0.0.1", nullptr, nullptr, "127.0.0.1", false},
  };
  for (const auto& c : cases) {
    // A null pointer has to become an empty optional here, since building a `string_view` from
    // null is undefined.
    LocalCaller caller{c.peer, c.host ? std::optional<std::string_view>(c.host) : std::nullopt,
                       c.origin ? std::optional<std::string_view>(c.origin) : std::nullopt};
    EXPECT_EQ(is_local_caller(caller, c.listen_host), c.local)
        << c.peer << " " << (c.host ? c.host : "-") << " " << (c.origin ? c.origin : "-");
  }
}

// A page on a name whose DNS its owner controls can point that name at 127.0.0.1; the
// browser then sends that name as Host and Origin. Only names and literals that cannot
// be rebound count as this machine.
TEST(LocalCallerTest, HostNamesThatDnsCanRebindAreRefused) {
  struct Case {
    const char* host;
    bool local;
  } cases[] = {
      {"127.0.0.1.rebind.example", false},
      {"127.0.0.1.nip.example", false},
      {"127.0.0.1.example:9080", false},
      {"localhost.evil.example", false},
      {"evil-localhost", false},
      {"127.evil.example", false},
      {"127.1", false},  // a browser sends 127.0.0.1 for it; only canonical literals count
      {"0x7f.0.0.1", false},
      {"2130706433", false},
      {"127.000.000.001", false},
      {"127.0.0.1:", false},
      {"127.0.0.1:9080x", false},
      {"127.0.0.1:9080:1", false},
      {"[::1", false},
      {"[::2]:9080", false},
      {"::1", false},
      {"", false},
      {".localhost", false},
      {"a..localhost", false},
      {"-a.localhost", false},
      {"127.0.0.1", true},
      {"127.0.0.1:9080", true},
      {"127.8.9.10:9080", true},
      {"[::1]:9080", true},
      {"[::1]", true},
      {"[0:0:0:0:0:0:0:1]:9080", true},
      {"localhost:9080", true},
      {"LOCALHOST:9080", true},
      {"a.localhost:9080", true},
      {"my-notes.dev.localhost", true},
      {"192.168.7.7:9080", true},  // the configured listen host
  };
  for (const auto& c : cases) {
    // The peer is loopback in every row, so the Host value alone decides the first check.
    LocalCaller caller{"127.0.0.1", c.host, std::nullopt};
    EXPECT_EQ(is_local_caller(caller, "192.168.7.7"), c.local) << c.host;
    std::string origin = std::string("http://") + c.host;
    // `caller.origin` is only a view, so the string behind it must live until the check below. An
    // Origin equal to the Host must neither rescue a refused name nor spoil an accepted one;
    // "LOCALHOST:9080" matches because both sides are lowered.
    caller.origin = origin;
    EXPECT_EQ(is_local_caller(caller, "192.168.7.7"), c.local) << c.host << " with Origin";
  }
}

namespace {

// The route as the API router serves it, with a state of its own: the database, the
// account settings and the local client of one server.
class ClientAnonymousTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(temp_.ok()); }

  // Without the local client the state still holds the database and the secret, so only that one
  // missing entry can explain a refusal.
  web::Service server(bool with_local_client) {
    auto state = std::make_shared<web::State>();
    state->insert(db::Handle(temp_.db()));
    state->insert(user::setup::SetupConf{"route-secret"});
    if (with_local_client) {
      // The password is set, so the empty support folder path is never used.
      state->insert(roro_vor::client::LocalClient(
          roro_vor::client::LocalClientConf{"route-password", "", "127.0.0.1:9080"}));
    }
    web::Router router;
    router.post("/anonymous", web::handler(&roro_vor::client::http::client_anonymous));
    router.with_state(state);
    return std::move(router).into_service().value();
  }

  // The Host matches the configured listen address and no Origin is sent, which leaves the peer
  // address as the only thing a test varies. It is set by hand because there is no real
  // connection.
  web::Response post(const web::Service& service, std::string peer) {
    web::Headers h;
    h.add("Host", "127.0.0.1:9080");
    web::Request r = web::testing::make_request("POST", "/anonymous", h);
    r.peer_address = std::move(peer);
    return web::testing::serve(service, r);
  }

  migration::testing::TempDatabase temp_;
};

TEST_F(ClientAnonymousTest, SignsInTheLocalClientOfTheStateUnderItsSecret) {
  web::Service service = server(true);
  web::Response local = post(service, "127.0.0.1");
  auto reply = nlohmann::json::parse(local.body());
  ASSERT_EQ(reply["code"], "ok") << local.body();
  EXPECT_TRUE(base::utils::valid_token(reply["body"]["token"].get<std::string>(), "route-secret"));
  // An ordinary password sign-in proves that the route created the account with the configured
  // password.
  EXPECT_TRUE(user::http::sign_in(temp_.db(), "kivora", "route-password", "route-secret").ok());
  // The extractor answers this one, so the handler does not run for a refused peer.
  EXPECT_EQ(post(service, "192.168.1.20").body(),
            R"({"code":"E401","message":"local client only"})");
}

TEST_F(ClientAnonymousTest, AStateWithoutTheLocalClientRefusesAndCreatesNothing) {
  web::Response r = post(server(false), "127.0.0.1");
  // The missing entry is noticed before the caller is judged, so even a loopback peer gets this
  // reply.
  EXPECT_EQ(r.status(), 500u);
  EXPECT_EQ(r.body(), "missing application state");
  // `value()` unwraps the lookup's result; the optional inside must be empty, meaning that no
  // account row was inserted.
  EXPECT_FALSE(user::user::User::fetch_identity(temp_.db(), "kivora").value());
}

}  // namespace
