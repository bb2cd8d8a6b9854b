// Signing in against the real server and a real SQLite file: login, sessions, the
// anonymous local client, the zone list.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <nlohmann/json.hpp>

#include "base/utf8.hpp"
#include "base/utils.hpp"
#include "db/database.hpp"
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

size_t count_of(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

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
  for (auto& c : calls) {
    std::string reply = c.get();
    EXPECT_EQ(json::parse(reply)["code"], "ok") << "every first sign-in succeeds: " << reply;
  }
  EXPECT_EQ(rows_of_account("kivora"), 1u);
  EXPECT_EQ(json::parse(post("/api/user/client/anonymous", "", {}))["code"], "ok");
}

TEST_F(AccountsTest, AnonymousClientRefusesHostsThatDnsCanRebind) {
  start();
  const std::string port = std::to_string(app_.port());
  struct Case {
    std::string host;
    bool local;
  } cases[] = {
      {"127.0.0.1.rebind.example:" + port, false},
      {"127.0.0.1.nip.example:" + port, false},
      {"localhost.evil.example:" + port, false},
      {"127.1:" + port, false},
      {"127.0.0.1:" + port, true},  // the listen host
      {"127.3.2.1:" + port, true},
      {"[::1]:" + port, true},
      {"localhost:" + port, true},
      {"a.localhost:" + port, true},
  };
  for (const auto& c : cases) {
    std::string reply =
        post("/api/user/client/anonymous", "", {"Host: " + c.host, "Origin: http://" + c.host});
    if (c.local) {
      EXPECT_EQ(json::parse(reply)["code"], "ok") << c.host << ": " << reply;
    } else {
      EXPECT_EQ(reply, R"({"code":"E401","message":"local client only"})") << c.host;
    }
  }
}

TEST_F(AccountsTest, UnreadableLoginBodiesAreE400AndNeverEchoThePassword) {
  start();
  std::string prefix = "bad request: invalid json parameters: ";
  struct Case {
    const char* body;
    std::string message;
  } cases[] = {
      {R"({"account":"abcd","password":"hunter2SECRETPW\q"})",
       "Failed to parse the request body as JSON: parse error at line 1, column 47: syntax error "
       "while parsing value - invalid string: forbidden character after backslash"},
      {R"({"account":"abcd","password":"hunter2SECRETPW)",
       "Failed to parse the request body as JSON: parse error at line 1, column 46: syntax error "
       "while parsing value - invalid string: missing closing quote"},
      {R"({"x": 1e400})",
       "Failed to parse the request body as JSON: number out of range at line 1, "
       "column 11"},
      {R"(["abcd"])",
       "Failed to deserialize the JSON body into the target type: invalid length 1, "
       "expected struct LoginForm with 2 elements"},
      {R"(["abcd","pw1","x"])",
       "Failed to deserialize the JSON body into the target type: "
       "invalid length 3, expected struct LoginForm with 2 elements"},
      {R"("abcd")",
       "Failed to deserialize the JSON body into the target type: invalid type: "
       "string, expected struct LoginForm"},
  };
  for (const auto& c : cases) {
    std::string reply = post("/api/user/login", c.body);
    EXPECT_EQ(reply, json({{"code", "E400"}, {"message", prefix + c.message}}).dump()) << c.body;
    EXPECT_EQ(reply.find("hunter2"), std::string::npos) << reply;
  }
  auto stopped = app_.stop(SIGTERM);
  EXPECT_EQ(stopped.out.find("hunter2"), std::string::npos);
  EXPECT_EQ(stopped.out.find("1e400"), std::string::npos) << "the literal is not logged";
}

TEST_F(AccountsTest, FoldersTheServerMakesAreTheOwnersAlone) {
  // The fixture made Documents/kivora for its database; a fresh home shows every folder.
  AppProcess fresh;
  fs::create_directories(fresh.home() / "Documents");
  fs::permissions(fresh.home() / "Documents", fs::perms::owner_all | fs::perms::group_read |
                                                  fs::perms::group_exec | fs::perms::others_read |
                                                  fs::perms::others_exec);
  ASSERT_TRUE(fresh.start_httpd()) << fresh.server_err();
  auto reply =
      http(HttpRequest{"POST", fresh.base_url() + "/api/user/client/anonymous", {}, "", false});
  ASSERT_EQ(json::parse(reply.body)["code"], "ok") << reply.body;
  fs::path documents = fresh.home() / "Documents";
  EXPECT_EQ(fs::status(documents).permissions(),
            fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                fs::perms::others_read | fs::perms::others_exec)
      << "an existing folder keeps its mode";
  for (const fs::path& made : {documents / "kivora", documents / "kivora/support"}) {
    EXPECT_EQ(fs::status(made).permissions(), fs::perms::owner_all) << made;
  }
  EXPECT_EQ(fs::status(documents / "kivora/support/local-client-password").permissions(),
            fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(AccountsTest, LocalClientAccountFollowsTheServersPassword) {
  fs::path kept = app_.home() / "Documents/kivora/support/local-client-password";
  start();
  std::string first = post("/api/user/client/anonymous", "", {});
  ASSERT_EQ(json::parse(first)["code"], "ok") << first;
  std::string uid = json::parse(
      get("/api/user/session", {"Authorization: Bearer " + token_of(first)}))["body"]["uid"];
  auto initial = app_.stop(SIGTERM);
  EXPECT_EQ(initial.out.find("given a new salt and hash"), std::string::npos);

  struct Change {
    const char* what;
    std::function<void()> apply;
    std::string password;  // the password the account must open with afterwards
  } changes[] = {
      {"the kept file holds another password",
       [&] { std::ofstream(kept) << "anotherKeptPassword0123456789abc\n"; },
       "anotherKeptPassword0123456789abc"},
      {"a configured password",
       [&] { app_.set_env("KIVORA_LOCAL_CLIENT_PASSWORD", "set-by-hand"); }, "set-by-hand"},
      {"the support folder moved elsewhere",
       [&] {
         app_.unset_env("KIVORA_LOCAL_CLIENT_PASSWORD");
         app_.set_env("KIVORA_SUPPORT_DIR", (app_.home() / "elsewhere").string());
       },
       ""},
  };
  for (auto& change : changes) {
    change.apply();
    start();
    std::string reply = post("/api/user/client/anonymous", "", {});
    ASSERT_EQ(json::parse(reply)["code"], "ok") << change.what << ": " << reply;
    json session =
        json::parse(get("/api/user/session", {"Authorization: Bearer " + token_of(reply)}));
    EXPECT_EQ(session["body"]["uid"], uid) << change.what << ": the same account, re-keyed";
    std::string password = change.password;
    if (password.empty()) {
      std::ifstream in(app_.home() / "elsewhere/local-client-password");
      std::getline(in, password);
    }
    EXPECT_EQ(json::parse(login("kivora", password))["code"], "ok") << change.what;
    // A second sign-in finds the hash in order and changes nothing.
    ASSERT_EQ(json::parse(post("/api/user/client/anonymous", "", {}))["code"], "ok");
    auto stopped = app_.stop(SIGTERM);
    EXPECT_EQ(count_of(stopped.out, "given a new salt and hash"), 1u) << change.what;
    EXPECT_EQ(stopped.out.find(password), std::string::npos) << change.what;
  }
  EXPECT_EQ(rows_of_account("kivora"), 1u);
}

TEST_F(AccountsTest, BrokenKeptPasswordFileIsReplaced) {
  fs::path support = app_.home() / "Documents/kivora/support";
  fs::create_directories(support);
  for (const char* broken : {"", "cut-short-without-line-feed", "\n"}) {
    std::ofstream(support / "local-client-password", std::ios::trunc) << broken;
    start();
    std::string reply = post("/api/user/client/anonymous", "", {});
    EXPECT_EQ(json::parse(reply)["code"], "ok") << '"' << broken << "\": " << reply;
    app_.stop(SIGTERM);
    std::ifstream in(support / "local-client-password", std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text.size(), 33u) << '"' << broken << '"';
    EXPECT_EQ(text.back(), '\n');
  }
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(support)) {
    left.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(left, std::vector<std::string>{"local-client-password"}) << "no temporary files";
}

TEST_F(AccountsTest, TwoServersOnOneDatabaseBothSignTheLocalClientIn) {
  AppProcess other;
  other.set_env("KIVORA_DATABASE_URL", url_);
  start();
  ASSERT_TRUE(other.start_httpd()) << other.server_err();
  auto anonymous = [](const std::string& base) {
    return http(HttpRequest{"POST", base + "/api/user/client/anonymous", {}, "", false}).body;
  };
  for (int round = 0; round < 3; ++round) {
    for (const std::string& base : {app_.base_url(), other.base_url()}) {
      std::string reply = anonymous(base);
      EXPECT_EQ(json::parse(reply)["code"], "ok") << base << " round " << round << ": " << reply;
    }
  }
  EXPECT_EQ(rows_of_account("kivora"), 1u);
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

// Two servers on one PostgreSQL database, each with its own support folder (so its own
// kept password), take their first sign-ins at once: every one succeeds and the account
// exists once. Runs when KIV_TEST_PG_URL names a server account that may create databases.
TEST(AccountsOnPostgresTest, ConcurrentFirstSignInsOfTwoServersAllSucceed) {
  const char* server = std::getenv("KIV_TEST_PG_URL");
  if (server == nullptr || *server == '\0') GTEST_SKIP() << "no test server: set KIV_TEST_PG_URL";
  std::string admin_url = server;
  auto admin = db::Database::connect(admin_url);
  ASSERT_TRUE(admin.ok()) << admin.error().one_line();
  std::string name = base::ascii_lower("kiv_accounts_" + base::utils::rand_str(10));
  ASSERT_TRUE(admin->execute(db::Statement::raw("CREATE DATABASE \"" + name + "\"")).ok());
  std::string url = admin_url.substr(0, admin_url.rfind('/') + 1) + name;
  {
    AppProcess first, second;
    for (AppProcess* app : {&first, &second}) {
      app->set_env("KIVORA_DATABASE_URL", url);
      ASSERT_TRUE(app->start_httpd()) << app->server_err();
    }
    std::vector<std::future<std::string>> calls;
    for (int i = 0; i < 16; ++i) {
      std::string base = (i % 2 == 0 ? first : second).base_url();
      calls.push_back(std::async(std::launch::async, [base] {
        return http(HttpRequest{"POST", base + "/api/user/client/anonymous", {}, "", false}).body;
      }));
    }
    for (auto& c : calls) {
      std::string reply = c.get();
      EXPECT_EQ(json::parse(reply)["code"], "ok") << reply;
    }
    auto db = db::Database::connect(url);
    ASSERT_TRUE(db.ok()) << db.error().one_line();
    auto rows =
        db->query(db::Select(u::Entity{}).where(db::eq(u::Column::Account, std::string("kivora"))));
    ASSERT_TRUE(rows.ok()) << rows.error().one_line();
    EXPECT_EQ(rows->size(), 1u);
  }
  auto dropped = admin->execute(db::Statement::raw("DROP DATABASE \"" + name + "\" WITH (FORCE)"));
  EXPECT_TRUE(dropped.ok()) << dropped.error().one_line();
}
}  // namespace
