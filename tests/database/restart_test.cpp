// The running server across a restart of its database server (PostgreSQL, MariaDB):
// a request before the restart works, at most the first one after it fails (with a
// clear one-line error), and every later one works, also when several run at once and
// so take connections of the pool that were idle during the restart.
//
// A restart takes the test server away from every other test, so these tests run alone
// (RUN_SERIAL). They skip when scripts/test-servers did not start the servers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <nlohmann/json.hpp>
#include <ostream>
#include <string>
#include <vector>

#include "db/database.hpp"
#include "tests/support/app_process.hpp"
#include "tests/support/http_client.hpp"
#include "tests/support/scratch_database.hpp"

using kiv_test::AppProcess;
using kiv_test::http;
using kiv_test::HttpRequest;
using nlohmann::json;

namespace {

struct Server {
  std::string name;
  const char* url_variable;
  const char* restart_variable;
  db::Backend backend;
};

void PrintTo(const Server& server, std::ostream* out) { *out << server.name; }

std::string server_test_name(const testing::TestParamInfo<Server>& info) { return info.param.name; }

class DatabaseRestartTest : public testing::TestWithParam<Server> {
 protected:
  void SetUp() override {
    const char* url = std::getenv(GetParam().url_variable);
    const char* restart = std::getenv(GetParam().restart_variable);
    if (url == nullptr || *url == '\0' || restart == nullptr || *restart == '\0') {
      GTEST_SKIP() << "no test server: set " << GetParam().url_variable << " and "
                   << GetParam().restart_variable;
    }
    restart_ = restart;
    auto scratch = kiv_test::ScratchDatabase::create(url, GetParam().backend, "kiv_restart");
    ASSERT_TRUE(scratch.ok()) << scratch.error().one_line();
    scratch_.emplace(std::move(scratch).value());
    app_.set_env("KIVORA_DATABASE_URL", scratch_->url());
  }

  void TearDown() override {
    if (app_.port() != 0) app_.stop(SIGTERM);
    if (scratch_) {
      EXPECT_TRUE(scratch_->drop().ok());
    }
  }

  json zone_list() {
    return json::parse(http(HttpRequest{"GET",
                                        app_.base_url() + "/api/zone/list",
                                        {"Authorization: Bearer " + token_},
                                        "",
                                        false})
                           .body);
  }

  AppProcess app_;
  std::string restart_;
  std::string token_;
  std::optional<kiv_test::ScratchDatabase> scratch_;
};

TEST_P(DatabaseRestartTest, RequestsWorkAgainAfterTheDatabaseServerRestarts) {
  ASSERT_TRUE(app_.start_httpd()) << app_.server_out() << app_.server_err();
  json signed_in = json::parse(
      http(HttpRequest{"POST", app_.base_url() + "/api/user/client/anonymous", {}, "", false})
          .body);
  ASSERT_EQ(signed_in["code"], "ok") << signed_in.dump();
  token_ = signed_in["body"]["token"].get<std::string>();
  // Several requests at once, so that the pool holds several open connections.
  std::vector<std::future<json>> burst;
  for (int i = 0; i < 6; ++i)
    burst.push_back(std::async(std::launch::async, [&] { return zone_list(); }));
  for (auto& r : burst) ASSERT_EQ(r.get()["code"], "ok");

  ASSERT_EQ(std::system((restart_ + " >/dev/null 2>&1").c_str()), 0) << restart_;

  // At most the first request meets the break; its reply says what happened, in one line.
  json first = zone_list();
  if (first["code"] != "ok") {
    EXPECT_EQ(first["code"], "E500") << first.dump();
    const std::string message = first["message"].get<std::string>();
    EXPECT_TRUE(message.starts_with("Connection Error: ")) << message;
    EXPECT_EQ(message.find('\n'), std::string::npos) << message;
  }
  for (int round = 0; round < 3; ++round) {
    std::vector<std::future<json>> after;
    for (int i = 0; i < 6; ++i) {
      after.push_back(std::async(std::launch::async, [&] { return zone_list(); }));
    }
    for (auto& r : after) {
      json reply = r.get();
      EXPECT_EQ(reply["code"], "ok") << "round " << round << ": " << reply.dump();
    }
  }
  EXPECT_NE(app_.server_out().find("the server closed a pooled database connection"),
            std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Servers, DatabaseRestartTest,
                         testing::Values(Server{"Postgres", "KIV_TEST_PG_URL",
                                                "KIV_TEST_PG_RESTART", db::Backend::Postgres},
                                         Server{"MySql", "KIV_TEST_MYSQL_URL",
                                                "KIV_TEST_MYSQL_RESTART", db::Backend::MySql}),
                         server_test_name);

}  // namespace
