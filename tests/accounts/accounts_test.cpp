// Signing in against the real server and a real SQLite file: login, sessions, the
// anonymous local client, the zone list.
#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <nlohmann/json.hpp>

#include "entity/entity/user.hpp"
#include "migration/migrator.hpp"
#include "tests/support/app_process.hpp"
#include "tests/support/http_client.hpp"
#include "user/user.hpp"

namespace fs = std::filesystem;
using kiv_test::AppProcess;
using kiv_test::http;
using kiv_test::HttpRequest;
using nlohmann::json;

namespace {

namespace u = entity::entity::user;

class AccountsTest : public testing::Test {
 protected:
  void SetUp() override {
    // The server's default database, prepared before it starts.
    fs::path dir = app_.home() / "Documents/kivora";
    fs::create_directories(dir);
    url_ = "sqlite://" + (dir / "kivora-note.db").string() + "?mode=rwc";
    auto db = migration::connect_and_migrate(url_);
    ASSERT_TRUE(db.ok()) << db.error().one_line();
    db_.emplace(std::move(db).value());
  }

  void start() { ASSERT_TRUE(app_.start_httpd()) << app_.server_out() << app_.server_err(); }

  void add_user(const std::string& account, const std::string& password,
                u::UserState state = u::UserState::Active) {
    ASSERT_TRUE(user::user::User::create(*db_, account, password).ok());
    set_state(account, static_cast<int64_t>(state));
  }
  void set_state(const std::string& account, int64_t state) {
    ASSERT_TRUE(db_->execute(db::Update(u::Entity{})
                                 .set(u::Column::State, db::Value(state))
                                 .where(db::eq(u::Column::Account, account)))
                    .ok());
  }
  size_t rows_of_account(const std::string& account) {
    return db_->query(db::Select(u::Entity{}).where(db::eq(u::Column::Account, account)))
        .value()
        .size();
  }

  std::string get(const std::string& path, const std::vector<std::string>& headers = {}) {
    return http(HttpRequest{"GET", app_.base_url() + path, headers, "", false}).body;
  }
  std::string post(const std::string& path, const std::string& body,
                   const std::vector<std::string>& headers = {"Content-Type: application/json"}) {
    return http(HttpRequest{"POST", app_.base_url() + path, headers, body, false}).body;
  }
  std::string login(const std::string& account, const std::string& password) {
    return post("/api/user/login", json{{"account", account}, {"password", password}}.dump());
  }
  std::string token_of(const std::string& reply) {
    return json::parse(reply)["body"]["token"].get<std::string>();
  }

  AppProcess app_;
  std::string url_;
  std::optional<db::Database> db_;
};

TEST_F(AccountsTest, RefusedBearerHeaders) {
  start();
  struct Case {
    std::vector<std::string> headers;
    const char* session;
    const char* status;
  } cases[] = {
      {{}, R"({"code":"E401","message":"Missing token"})", R"({"body":{"uid":"anonymous"},"code":"ok"})"},
      {{"Authorization: Basic YWxhZGRpbjpvcGVuc2VzYW1l"}, R"({"code":"E401","message":"Missing token"})",
       R"({"body":{"uid":"anonymous"},"code":"ok"})"},
      {{"Authorization: bearer 0123456789abcdefghijklmnopqrstuv"},
       R"({"code":"E401","message":"Missing token"})", R"({"body":{"uid":"anonymous"},"code":"ok"})"},
      {{"Authorization: Bearer 0123456789abcdefghijklmnopqrstuv"},
       R"({"code":"E401","message":"Invalid token"})", R"({"code":"E401","message":"Invalid token"})"},
      {{"Authorization: Bearer short"}, R"({"code":"E401","message":"Invalid token"})",
       R"({"code":"E401","message":"Invalid token"})"},
  };
  for (const auto& c : cases) {
    std::string label = c.headers.empty() ? "(none)" : c.headers[0];
    EXPECT_EQ(get("/api/user/session", c.headers), c.session) << label;
    EXPECT_EQ(get("/api/user/status", c.headers), c.status) << label;
  }
}

TEST_F(AccountsTest, LoginValidationReportsEveryField) {
  start();
  EXPECT_EQ(login("abc", "pw"),
            R"({"code":"E400","fields":{"account":[{"code":"length","message":"请输入正确的用户名",)"
            R"("params":{"max":64,"min":4,"value":"abc"}}],"password":[{"code":"length",)"
            R"("message":"请输入正确的用户名","params":{"max":64,"min":3}}]},)"
            R"("message":"bad request: validate parameters failed"})");
  // Characters, not bytes: four Chinese characters pass, 65 fail.
  EXPECT_EQ(login("用户名字", "secret"), R"({"code":"E500","message":"用户不存在"})");
  std::string long_account;
  for (int i = 0; i < 65; ++i) long_account += "字";
  EXPECT_NE(login(long_account, "secret").find("\"E400\""), std::string::npos);
  std::string missing = post("/api/user/login", R"({"account":"abcd"})");
  EXPECT_EQ(json::parse(missing)["code"], "E400");
  EXPECT_NE(missing.find("password"), std::string::npos) << missing;
}

TEST_F(AccountsTest, LoginByAccountState) {
  add_user("active", "right");
  add_user("locked", "right", u::UserState::Locked);
  add_user("frozen", "right", u::UserState::Frozen);
  add_user("strange", "right");
  set_state("strange", 9);
  start();
  struct Case {
    const char* account;
    const char* password;
    const char* reply;  // nullptr: signed in
  } cases[] = {
      {"active", "right", nullptr},
      {"active", "Right", R"({"code":"E500","message":"用户名或者密码错误"})"},
      {"nobody", "right", R"({"code":"E500","message":"用户不存在"})"},
      {"locked", "right", R"({"code":"E500","message":"账户被锁定"})"},
      {"locked", "wrong", R"({"code":"E500","message":"用户名或者密码错误"})"},
      {"frozen", "right", R"({"code":"E500","message":"账户被冻结"})"},
  };
  for (const auto& c : cases) {
    std::string reply = login(c.account, c.password);
    if (c.reply) {
      EXPECT_EQ(reply, c.reply) << c.account;
      continue;
    }
    json j = json::parse(reply);
    ASSERT_EQ(j["code"], "ok") << reply;
    std::string token = j["body"]["token"];
    EXPECT_EQ(token.size(), 32u);
    json session = json::parse(get("/api/user/session", {"Authorization: Bearer " + token}));
    EXPECT_EQ(session["body"]["uid"], j["body"]["uid"]);
    EXPECT_EQ(session["body"]["account"], "active");
    EXPECT_EQ(session["body"]["name"], j["body"]["name"]);
  }
  std::string strange = login("strange", "right");
  EXPECT_EQ(json::parse(strange)["code"], "E500");
  EXPECT_NE(strange.find("unexpected value for UserState enum: 9"), std::string::npos) << strange;
  // Two sign-ins give two live sessions; the two-string array form signs in too.
  std::string a = token_of(login("active", "right"));
  std::string b = token_of(post("/api/user/login", R"(["active","right"])"));
  EXPECT_NE(a, b);
  for (const auto& t : {a, b}) {
    EXPECT_EQ(json::parse(get("/api/user/session", {"Authorization: Bearer " + t}))["code"], "ok");
  }
}

TEST_F(AccountsTest, AnonymousClientIsOneAccountWithFreshTokens) {
  start();
  std::string first = post("/api/user/client/anonymous", "", {});
  std::string second = post("/api/user/client/anonymous", "{\"ignored\":1}",
                            {"Content-Type: application/json", "Authorization: Bearer x"});
  std::string t1 = token_of(first), t2 = token_of(second);
  EXPECT_EQ(t1.size(), 32u);
  EXPECT_NE(t1, t2);
  EXPECT_EQ(rows_of_account("kivora"), 1u);
  for (const auto& t : {t1, t2}) {
    json s = json::parse(get("/api/user/session", {"Authorization: Bearer " + t}));
    EXPECT_EQ(s["body"]["account"], "kivora");
  }
  // Web pages elsewhere and hosts that are not this machine are refused.
  const char* refused = R"({"code":"E401","message":"local client only"})";
  EXPECT_EQ(post("/api/user/client/anonymous", "", {"Origin: http://evil.example"}), refused);
  EXPECT_EQ(post("/api/user/client/anonymous", "", {"Host: evil.example"}), refused);
  std::string same_origin = "Origin: " + app_.base_url();
  EXPECT_EQ(json::parse(post("/api/user/client/anonymous", "", {same_origin}))["code"], "ok");
}

TEST_F(AccountsTest, ConcurrentFirstAnonymousCallsLeaveOneAccount) {
  start();
  std::vector<std::future<std::string>> calls;
  for (int i = 0; i < 10; ++i) {
    calls.push_back(std::async(std::launch::async,
                               [&] { return post("/api/user/client/anonymous", "", {}); }));
  }
  for (auto& c : calls) c.get();
  EXPECT_EQ(rows_of_account("kivora"), 1u);
  EXPECT_EQ(json::parse(post("/api/user/client/anonymous", "", {}))["code"], "ok");
}

TEST_F(AccountsTest, ZoneListCreatesTheDefaultZoneOnce) {
  start();
  EXPECT_EQ(get("/api/zone/list"), R"({"code":"E401","message":"Missing token"})");
  std::string auth = "Authorization: Bearer " + token_of(post("/api/user/client/anonymous", "", {}));
  json first = json::parse(get("/api/zone/list", {auth}));
  ASSERT_EQ(first["code"], "ok");
  ASSERT_EQ(first["body"]["zones"].size(), 1u);
  json zone = first["body"]["zones"][0];
  EXPECT_EQ(zone["name"], "我的空间");
  EXPECT_EQ(zone["is_default"], 1);
  EXPECT_EQ(json::parse(get("/api/zone/list", {auth}))["body"], first["body"]);
}

TEST_F(AccountsTest, NoPasswordMaterialInTheLog) {
  add_user("logcheck", "pw-marker-31337");
  start();
  login("logcheck", "pw-marker-31337");
  login("logcheck", "wrong-marker-4242");
  post("/api/user/client/anonymous", "", {});
  auto identity = user::user::User::fetch_identity(*db_, "logcheck").value().value();
  auto client = user::user::User::fetch_identity(*db_, "kivora").value().value();
  auto stopped = app_.stop(SIGTERM);
  for (const std::string& secret :
       {std::string("pw-marker-31337"), std::string("wrong-marker-4242"), identity.password,
        identity.salt, client.password, client.salt}) {
    EXPECT_EQ(stopped.out.find(secret), std::string::npos) << secret;
    EXPECT_EQ(stopped.err.find(secret), std::string::npos) << secret;
  }
}

}  // namespace
