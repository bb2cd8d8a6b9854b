// The running server across a restart of its database server (PostgreSQL, MariaDB):
// a request before the restart works, at most the first one after it fails (with a
// clear one-line error), and every later one works, also when several run at once and
// so take connections of the pool that were idle during the restart.
//
// A restart takes the test server away from every other test, so these tests run alone
// (RUN_SERIAL). They skip when scripts/test-servers did not start the servers.
#include <gtest/gtest.h>

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>
#include <cstdlib>
#include <future>
#include <nlohmann/json.hpp>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "db/database.hpp"
#include "tests/support/app_process.hpp"
#include "tests/support/http_client.hpp"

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
    auto admin = db::Database::connect(url);
    ASSERT_TRUE(admin.ok()) << admin.error().one_line();
    admin_.emplace(std::move(*admin));
    name_ = "kiv_restart" + std::to_string(std::random_device()() % 1'000'000'000);
    ASSERT_TRUE(admin_->execute(db::Statement::raw("CREATE DATABASE " + quoted(name_))).ok());
    boost::urls::url u = *boost::urls::parse_uri(url);
    u.set_path("/" + name_);
    app_.set_env("KIVORA_DATABASE_URL", std::string(u.buffer()));
  }

  void TearDown() override {
    if (app_.port() != 0) app_.stop(SIGTERM);
    if (!admin_ || name_.empty()) return;
    // The admin connection may itself have been cut by the restart: a new one drops.
    auto admin = db::Database::connect(std::getenv(GetParam().url_variable));
    ASSERT_TRUE(admin.ok()) << admin.error().one_line();
    const std::string force = GetParam().backend == db::Backend::Postgres ? " WITH (FORCE)" : "";
    EXPECT_TRUE(admin->execute(db::Statement::raw("DROP DATABASE " + quoted(name_) + force)).ok());
  }

  std::string quoted(const std::string& name) const {
    return GetParam().backend == db::Backend::MySql ? "`" + name + "`" : "\"" + name + "\"";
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
  std::string name_;
  std::string token_;
  std::optional<db::Database> admin_;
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
