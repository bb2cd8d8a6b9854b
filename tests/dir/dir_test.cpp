// The folder routes against the real server and a real SQLite file: their replies, their
// refusals, the zone boundary and two creates racing for one name.
#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "db/database.hpp"
#include "entity/entity/user.hpp"
#include "migration/migrator.hpp"
#include "note-entity/entity/dir_name.hpp"
#include "note-entity/entity/zone.hpp"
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
namespace zn = zeva_dizadu::entity::zone;
namespace dn = zeva_dizadu::entity::dir_name;

// Both made-up zone ids are 16 characters long, the same length as "noFolderHere0000", which gets
// past the id check in the refusal cases below.
constexpr const char* kStrangersZone = "zoneOfAStranger1";
constexpr const char* kSecondZone = "zoneSecondOfMine";

// Repeats the whole string, so one three-byte character taken 128 times gives 128 characters in
// 384 bytes. A count of zero or less gives an empty string.
std::string repeat(const std::string& text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

// googletest builds a new fixture object for each test, so every test runs its own server process.
// The record counts in the tests rely on a database that holds no folders when the test begins.
class DirRoutes : public testing::Test {
 protected:
  void SetUp() override {
    fs::path dir = app_.home() / "Documents/kivora";
    fs::create_directories(dir);
    // The database is migrated and filled through this connection before the server starts.
    // `mode=rwc` lets SQLite create the file when it does not exist yet. The connection stays open
    // beside the running server, because add_zone and name_records still need it.
    auto db = migration::connect_and_migrate("sqlite://" + (dir / "kivora-note.db").string() +
                                             "?mode=rwc");
    ASSERT_TRUE(db.ok()) << db.error().one_line();
    db_.emplace(std::move(db).value());
    ASSERT_TRUE(user::user::User::create(*db_, "alice", "secret").ok());
    // The state is written straight to the table, since create is given only the account and the
    // password. It has to be in place before the login below.
    ASSERT_TRUE(db_->execute(db::Update(u::Entity{})
                                 .set(u::Column::State,
                                      db::Value(static_cast<int64_t>(u::UserState::Active)))
                                 .where(db::eq(u::Column::Account, "alice")))
                    .ok());
    auto alice = db_->fetch_one<u::Model>(
        db::Select(u::Entity{}).where(db::eq(u::Column::Account, "alice")));
    // ok() tells that the query ran, has_value() that it found a row. Both must hold before the
    // user's id is read for the second zone.
    ASSERT_TRUE(alice.ok() && alice->has_value());
    add_zone(kStrangersZone, "someone_else_uid");

    ASSERT_TRUE(app_.start_httpd()) << app_.server_out() << app_.server_err();
    // auth_ is still empty at this point, so the login is sent without a token. Later requests
    // carry the one taken from its reply.
    json login =
        json::parse(post_to("/api/user/login", R"({"account":"alice","password":"secret"})"));
    ASSERT_EQ(login["code"], "ok") << login.dump();
    auth_ = "Authorization: Bearer " + login["body"]["token"].get<std::string>();
    // The first listing makes the default zone.
    json zones = json::parse(get_from("/api/zone/list"));
    ASSERT_EQ(zones["code"], "ok") << zones.dump();
    // zone_ stays empty when no listed zone has is_default 1. The assertion after the loop ends
    // the setup in that case, since route() would then build paths such as "/api//dir/list".
    for (const auto& z : zones["body"]["zones"]) {
      if (z["is_default"] == 1) zone_ = z["id"].get<std::string>();
    }
    ASSERT_FALSE(zone_.empty()) << zones.dump();
    // A second zone of the user's, added once the default zone exists.
    add_zone(kSecondZone, (*alice)->id);
  }

  // Inserts the row directly, so a zone can be given to any uid, including one for which the setup
  // creates no user. It returns void because ASSERT_TRUE leaves the function with a bare return.
  void add_zone(const std::string& id, const std::string& uid) {
    zn::Model zone{id, db::utc_now(), db::utc_now(), uid, "另一个", 0};
    ASSERT_TRUE(db_->execute(db::insert(zone)).ok());
  }

  // Hands back the body alone. A test that needs the HTTP status, such as the 405 one, calls http
  // itself.
  std::string get_from(const std::string& path) {
    return http(HttpRequest{"GET", app_.base_url() + path, {auth_}, "", false}).body;
  }
  std::string post_to(const std::string& path, const std::string& body) {
    return http(HttpRequest{"POST",
                            app_.base_url() + path,
                            {auth_, "Content-Type: application/json"},
                            body,
                            false})
        .body;
  }
  // A route of the zone router of `zone` (default: the user's default zone).
  std::string route(const std::string& path, const std::string& zone = "") {
    return "/api/" + (zone.empty() ? zone_ : zone) + path;
  }
  // json::parse throws on a reply that is not JSON, which googletest reports as a failure of the
  // test. Parsing also sorts the object keys, so comparing a dump() with a literal does not depend
  // on the order in which the server wrote the members.
  json post(const std::string& path, const json& body, const std::string& zone = "") {
    return json::parse(post_to(route(path, zone), body.dump()));
  }
  json get(const std::string& path, const std::string& zone = "") {
    return json::parse(get_from(route(path, zone)));
  }
  // For a path of several names the returned id is that of the first folder: "a/ b /c" gives the
  // id of "a". parent_id is left out unless given, because an empty one is refused by the route.
  std::string create(const std::string& name_path, const std::optional<std::string>& parent = {}) {
    json body{{"name_path", name_path}};
    if (parent) body["parent_id"] = *parent;
    json reply = post("/dir/create", body);
    EXPECT_EQ(reply["code"], "ok") << reply.dump();
    return reply["body"].value("dir_id", "");
  }
  // Counts the rows of all zones through the test's own connection, not through the server, so a
  // row written into the wrong zone changes the number too.
  size_t name_records() { return db_->query(db::Select(dn::Entity{})).value().size(); }

  AppProcess app_;
  // Optional because the connection is only made in SetUp, after the fixture has been constructed.
  std::optional<db::Database> db_;
  std::string auth_;
  std::string zone_;
};

TEST_F(DirRoutes, TheFiveRoutesAnswerTheirReplies) {
  // One create makes three nested folders and trims the spaces around "b", as the name path
  // "a/b/c" below shows.
  std::string a = create("a/ b /c");
  json top = get("/dir/list");
  ASSERT_EQ(top["code"], "ok") << top.dump();
  ASSERT_EQ(top["body"]["sub_dirs"].size(), 1u);
  const json& item = top["body"]["sub_dirs"][0];
  EXPECT_EQ(item["id"], a);
  EXPECT_EQ(item["name"], "a");
  EXPECT_TRUE(item["update_at"].get<std::string>().ends_with("Z")) << item.dump();
  // Exactly id, name and update_at: a member added to the reply fails here.
  EXPECT_EQ(item.size(), 3u);

  // Each level has a single folder, so taking the first entry of each listing walks down from a to
  // b to c.
  std::string b = get("/dir/list?id=" + a)["body"]["sub_dirs"][0]["id"];
  std::string c = get("/dir/list?id=" + b)["body"]["sub_dirs"][0]["id"];
  EXPECT_EQ(get("/dir/list?id=" + c).dump(), R"({"body":{"sub_dirs":[]},"code":"ok"})");

  json info = get("/dir/info?id=" + c);
  ASSERT_EQ(info["code"], "ok") << info.dump();
  EXPECT_EQ(info["body"]["path"],
            (json{{"id_path", a + "/" + b + "/" + c}, {"name_path", "a/b/c"}}));
  EXPECT_EQ(info["body"]["zone"]["id"], zone_);
  // An unknown id is no error for this route: it answers with empty paths, whereas rename and move
  // refuse one.
  EXPECT_EQ(get("/dir/info?id=nothingNamedThis")["body"]["path"],
            (json{{"id_path", ""}, {"name_path", ""}}));

  // Rename keeps the spaces around the new name, unlike create; the listing further down expects
  // them back unchanged.
  EXPECT_EQ(post("/dir/rename", {{"id", b}, {"new_name", "  新名字 "}}).dump(), R"({"code":"ok"})");
  // An empty new_parent_id means the top level. c then has the path "c", and the top level lists
  // two folders, a and c.
  EXPECT_EQ(post("/dir/move", {{"id", c}, {"new_parent_id", ""}}).dump(), R"({"code":"ok"})");
  EXPECT_EQ(get("/dir/info?id=" + c)["body"]["path"]["name_path"], "c");
  EXPECT_EQ(get("/dir/list?id=" + a)["body"]["sub_dirs"][0]["name"], "  新名字 ");
  EXPECT_EQ(get("/dir/list")["body"]["sub_dirs"].size(), 2u);

  // The SQL set is loaded once, and each statement it renders is logged at DEBUG.
  std::string out = app_.server_out();
  EXPECT_NE(out.find("loaded tpl names: [\"deleteWithChildren.sql\", \"insert.sql\", "
                     "\"moveStepAdd.sql\", \"moveStepDelete.sql\", \"moveStepDelete2.sql\", "
                     "\"moveStepDelete3.sql\"]"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("dir template render: INSERT INTO dir_path"), std::string::npos);
  EXPECT_NE(out.find("dir template render: delete FROM dir_path"), std::string::npos);
}

TEST_F(DirRoutes, InputsAreRefusedWithTheirEnvelopes) {
  std::string a = create("a");
  // The CJK strings sit exactly on the limits, 128 for a name path and 32 for a new name. The
  // cases below add one character to each to step over them.
  const std::string han128 = repeat("目", 128);
  const std::string han32 = repeat("名", 32);
  // Lengths count characters: 128 CJK characters (384 bytes) pass, 129 do not.
  EXPECT_EQ(post("/dir/create", {{"name_path", han128}})["code"], "ok");
  // Besides testing the limit, this gives the folder the name that the "existing name" and "rename
  // to its own name" cases collide with.
  EXPECT_EQ(post("/dir/rename", {{"id", a}, {"new_name", han32}}).dump(), R"({"code":"ok"})");
  // The requests are sent while the array is being filled, in the order written, and the loop
  // afterwards only compares. Inputs of a wrong shape answer E400; those that pass the shape check
  // but cannot be carried out, such as the one-character "/", answer E500.
  struct Case {
    const char* label;
    json reply;
    std::string expected;
  } cases[] = {
      {"129 characters", post("/dir/create", {{"name_path", han128 + "录"}}),
       R"({"code":"E400","fields":{"name_path":[{"code":"length","message":null,"params":{"max":128,"min":1,"value":")" +
           han128 + R"(录"}}]},"message":"bad request: validate parameters failed"})"},
      {"empty name_path and parent_id", post("/dir/create", {{"name_path", ""}, {"parent_id", ""}}),
       R"({"code":"E400","fields":{"name_path":[{"code":"length","message":null,"params":{"max":128,"min":1,"value":""}}],)"
       R"("parent_id":[{"code":"无效的ID参数","message":null,"params":{"value":""}}]},"message":"bad request: validate parameters failed"})"},
      {"33 characters", post("/dir/rename", {{"id", a}, {"new_name", han32 + "字"}}),
       R"({"code":"E400","fields":{"new_name":[{"code":"length","message":null,"params":{"max":32,"min":1,"value":")" +
           han32 + R"(字"}}]},"message":"bad request: validate parameters failed"})"},
      {"bad new parent", post("/dir/move", {{"id", a}, {"new_parent_id", "not-an-id"}}),
       R"({"code":"E400","fields":{"new_parent_id":[{"code":"无效的ID参数","message":null,"params":{"value":"not-an-id"}}]},"message":"bad request: validate parameters failed"})"},
      {"?id= present but empty", get("/dir/list?id="),
       R"({"code":"E400","fields":{"id":[{"code":"无效的ID参数","message":null,"params":{"value":""}}]},"message":"bad request: validate parameters failed"})"},
      {"missing id", get("/dir/info"),
       R"({"code":"E400","message":"bad request: invalid query parameters: Failed to deserialize query string: missing field `id`"})"},
      {"missing member", post("/dir/move", {{"id", a}}),
       R"({"code":"E400","message":"bad request: invalid json parameters: Failed to deserialize the JSON body into the target type: missing field `new_parent_id`"})"},
      {"existing name", post("/dir/create", {{"name_path", han32}}),
       R"({"code":"E500","message":"目录已存在"})"},
      {"only a slash", post("/dir/create", {{"name_path", "/"}}),
       R"({"code":"E500","message":"目录名称不能为空"})"},
      {"rename to its own name", post("/dir/rename", {{"id", a}, {"new_name", han32}}),
       R"({"code":"E500","message":"目录已存在"})"},
      {"rename of no folder", post("/dir/rename", {{"id", "noFolderHere0000"}, {"new_name", "x"}}),
       R"({"code":"E500","message":"目录未找到:noFolderHere0000"})"},
      {"move under itself", post("/dir/move", {{"id", a}, {"new_parent_id", a}}),
       R"({"code":"E500","message":"can not move to children"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.reply.dump(), c.expected) << c.label;
  // The two records are the renamed folder and the one of 128 characters; no refused request added
  // another.
  EXPECT_EQ(name_records(), 2u);
}

TEST_F(DirRoutes, AnotherMethodIsAnswered405) {
  // Calls http directly, since the status is what counts here.
  EXPECT_EQ(
      http(HttpRequest{"GET", app_.base_url() + route("/dir/create"), {auth_}, "", false}).status,
      405);
  EXPECT_EQ(
      http(HttpRequest{"POST", app_.base_url() + route("/dir/list"), {auth_}, "", false}).status,
      405);
}

TEST_F(DirRoutes, AnotherUsersZoneIsRefusedAndNothingIsWritten) {
  std::string a = create("a");
  const std::string refused =
      std::string(R"({"code":"E500","message":"not found zone: )") + kStrangersZone + "\"}";
  // The id of a is a real one, yet each reply names the zone and not the folder: the zone check
  // comes first.
  EXPECT_EQ(post("/dir/create", {{"name_path", "x"}}, kStrangersZone).dump(), refused);
  EXPECT_EQ(post("/dir/rename", {{"id", a}, {"new_name", "x"}}, kStrangersZone).dump(), refused);
  EXPECT_EQ(post("/dir/move", {{"id", a}, {"new_parent_id", ""}}, kStrangersZone).dump(), refused);
  EXPECT_EQ(get("/dir/list", kStrangersZone).dump(), refused);
  EXPECT_EQ(get("/dir/info?id=" + a, kStrangersZone).dump(), refused);
  // Only the folder a is left. The count spans zones, so it also covers the stranger's.
  EXPECT_EQ(name_records(), 1u);
}

TEST_F(DirRoutes, FolderIdsOfAnotherZoneAreUnknownFolders) {
  std::string a = create("a/b");
  // The second zone belongs to the same user, so this create is accepted; what the requests below
  // run into is the folder lookup, which is bound to the zone in the path.
  std::string mine = post("/dir/create", {{"name_path", "e"}}, kSecondZone)["body"]["dir_id"];
  const std::string unknown = R"({"code":"E500","message":"目录未找到:)" + a + "\"}";
  EXPECT_EQ(post("/dir/move", {{"id", a}, {"new_parent_id", ""}}, kSecondZone).dump(), unknown);
  // The moved folder is known in this zone and the new parent is not, so the message names the
  // parent.
  EXPECT_EQ(post("/dir/move", {{"id", mine}, {"new_parent_id", a}}, kSecondZone).dump(), unknown);
  EXPECT_EQ(post("/dir/create", {{"name_path", "x"}, {"parent_id", a}}, kSecondZone).dump(),
            unknown);
  // The three records are a and b in the default zone and e in the second one.
  EXPECT_EQ(name_records(), 3u);
  EXPECT_EQ(get("/dir/info?id=" + a)["body"]["path"]["name_path"], "a");
}

TEST_F(DirRoutes, TwoConcurrentCreatesOfOneNameMakeOneFolder) {
  for (int round = 0; round < 5; ++round) {
    const std::string name = "same" + std::to_string(round);
    auto send = [&] { return post("/dir/create", {{"name_path", name}}); };
    // std::launch::async puts each request on its own thread. A deferred call would run only
    // inside get(), one after the other, and there would be no race.
    auto first = std::async(std::launch::async, send);
    auto second = std::async(std::launch::async, send);
    std::vector<json> replies{first.get(), second.get()};
    int ok = 0, existed = 0;
    for (const auto& r : replies) {
      if (r["code"] == "ok") ++ok;
      // The loser must get exactly this envelope. Any other error, for instance one from a busy
      // database, raises neither counter and fails the round.
      if (r.dump() == R"({"code":"E500","message":"目录已存在"})") ++existed;
    }
    EXPECT_EQ(ok, 1) << replies[0].dump() << replies[1].dump();
    EXPECT_EQ(existed, 1) << replies[0].dump() << replies[1].dump();
  }
  // Five rounds with five names, same0 to same4, leave five folders.
  EXPECT_EQ(get("/dir/list")["body"]["sub_dirs"].size(), 5u);
}

}  // namespace
