// Publications over HTTP against the real server and a real SQLite file: the book
// records of a zone, the git key that never leaves the server, the template folder
// routes, sharing and the public view of a book with the rule of what it shows.
#include "note-entity/entity/publish.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "db/database.hpp"
#include "migration/migrator.hpp"
#include "tests/support/app_process.hpp"
#include "tests/support/http_client.hpp"
#include "tests/support/note_forms.hpp"

namespace fs = std::filesystem;
using kiv_test::AppProcess;
using kiv_test::http;
using kiv_test::HttpRequest;
using kiv_test::HttpResponse;
using nlohmann::json;

namespace {

namespace p = zeva_dizadu::entity::publish;

constexpr std::string_view kOk = R"({"code":"ok"})";
const std::string kKey = "-----BEGIN OPENSSH PRIVATE KEY-----\nTOPSECRETKEYTEXT\n";

class PublishTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    app_ = new AppProcess();
    // Every log line the server can write, to show that none carries the git key.
    app_->set_env("KIVORA_LOG", "trace");
    fs::path dir = app_->home() / "Documents/kivora";
    fs::create_directories(dir);
    auto db = migration::connect_and_migrate("sqlite://" + (dir / "kivora-note.db").string() +
                                             "?mode=rwc");
    ASSERT_TRUE(db.ok()) << db.error().one_line();
    db_ = new db::Database(std::move(db).value());
    ASSERT_TRUE(app_->start_httpd()) << app_->server_out() << app_->server_err();
    json signed_in = json::parse(send("POST", "/api/user/client/anonymous", "", "").body);
    token_ = signed_in["body"]["token"].get<std::string>();
    json zones = json::parse(send("GET", "/api/zone/list", "", token_).body);
    zone_ = zones["body"]["zones"][0]["id"].get<std::string>();
  }
  static void TearDownTestSuite() {
    delete app_;
    app_ = nullptr;
    delete db_;
    db_ = nullptr;
  }

  static HttpResponse send(const std::string& method, const std::string& path,
                           const std::string& body, const std::string& token) {
    std::vector<std::string> headers;
    if (!body.empty()) headers.push_back("Content-Type: application/json");
    if (!token.empty()) headers.push_back("Authorization: Bearer " + token);
    return http(HttpRequest{method, app_->base_url() + path, headers, body, false});
  }
  static std::string post(const std::string& route, const json& body) {
    return send("POST", "/api/" + zone_ + route, body.dump(), token_).body;
  }
  static json post_json(const std::string& route, const json& body) {
    return json::parse(post(route, body));
  }
  static json get_json(const std::string& route) {
    return json::parse(send("GET", "/api/" + zone_ + route, "", token_).body);
  }
  static std::string add(const json& form) {
    json added = post_json("/publish/add", form);
    EXPECT_EQ(added["code"], "ok") << added;
    return added["body"]["id"].get<std::string>();
  }
  static json details(const std::string& id) { return get_json("/publish/get?id=" + id); }
  static p::Model stored(const std::string& id) {
    auto row = db_->fetch_one<p::Model>(db::Select(p::Entity{}).where(db::eq(p::Column::Id, id)));
    EXPECT_TRUE(row.ok() && row->has_value());
    return row.ok() && *row ? **row : p::Model{};
  }

  static AppProcess* app_;
  static db::Database* db_;
  static std::string token_;
  static std::string zone_;
};

AppProcess* PublishTest::app_ = nullptr;
db::Database* PublishTest::db_ = nullptr;
std::string PublishTest::token_;
std::string PublishTest::zone_;

TEST_F(PublishTest, AddStoresDefaultsAndAlwaysStartsPrivate) {
  const std::string id = add(json::object());
  EXPECT_EQ(id.size(), 16u);
  json got = details(id);
  ASSERT_EQ(got["code"], "ok") << got;
  json body = got["body"];
  std::vector<std::string> members;
  for (auto& [k, v] : body.items()) members.push_back(k);
  EXPECT_EQ(members, (std::vector<std::string>{"config_html", "config_markdown", "config_pdf",
                                               "fork_note", "id", "logo", "navs", "state",
                                               "summary", "title", "toc", "update_at", "zone_id"}));
  EXPECT_EQ(body["logo"], json::object());
  EXPECT_EQ(body["toc"], json::array());
  EXPECT_EQ(body["navs"], json::array());
  EXPECT_EQ(body["state"], "private");
  EXPECT_EQ(body["zone_id"], zone_);
  EXPECT_TRUE(body["update_at"].get<std::string>().ends_with("Z"));
  const p::Model row = stored(id);
  EXPECT_EQ(row.delete_at,
            std::chrono::duration_cast<std::chrono::milliseconds>(row.create_at.time_since_epoch())
                .count());
  EXPECT_EQ(row.create_at, row.update_at);

  const std::string read = add({{"state", "read"}, {"logo", nullptr}, {"title", "T"}});
  EXPECT_EQ(details(read)["body"]["state"], "private");
  EXPECT_EQ(details(read)["body"]["logo"], json::object());
}

TEST_F(PublishTest, UpdateChangesWhatIsPresentAndAlwaysTheTime) {
  const std::string id =
      add({{"title", "before"}, {"toc", json::array({{{"id", "a"}, {"title", "a"}}})}});
  const auto before = stored(id).update_at;
  ASSERT_EQ(post("/publish/update?id=" + id, json::object()), kOk);
  const p::Model after_empty = stored(id);
  EXPECT_GT(after_empty.update_at, before);
  EXPECT_EQ(after_empty.title, "before");
  ASSERT_EQ(
      post("/publish/update?id=" + id, {{"toc", nullptr}, {"state", "read"}, {"title", "after"}}),
      kOk);
  json body = details(id)["body"];
  EXPECT_EQ(body["state"], "read");
  EXPECT_EQ(body["title"], "after");
  EXPECT_EQ(body["toc"].size(), 1u);
}

TEST_F(PublishTest, BadInputsAnswerE400AndChangeNothing) {
  const std::string id = add({{"title", "kept"}});
  for (const json& form : {json{{"state", "shared"}}, json{{"title", 5}}}) {
    json reply = post_json("/publish/update?id=" + id, form);
    EXPECT_EQ(reply["code"], "E400") << form;
  }
  EXPECT_EQ(stored(id).title, "kept");
  for (const std::string& bad : {std::string("short0000000001"), std::string("has-hyphen000001")}) {
    json reply = get_json("/publish/get?id=" + bad);
    EXPECT_EQ(reply["code"], "E400");
    EXPECT_EQ(reply["fields"]["id"][0]["code"], "无效的ID参数") << reply;
    EXPECT_EQ(reply["fields"]["id"][0]["params"]["value"], bad);
  }
  json duplicate = json::parse(
      send("POST", "/api/" + zone_ + "/publish/add", R"({"title":"a","title":"b"})", token_).body);
  EXPECT_EQ(duplicate["code"], "E400");
  EXPECT_EQ(
      json::parse(send("GET", "/api/" + zone_ + "/publish/get?id=" + id, "", "").body)["code"],
      "E401");
}

TEST_F(PublishTest, AnotherZonesPublicationIsNotFound) {
  p::Model row;
  row.id = "OtherZoneBook001";
  row.create_at = row.update_at =
      std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
  row.zone_id = "OtherZone0000001";
  row.title = "theirs";
  row.logo = row.config_html = row.config_pdf = row.config_markdown = json::object();
  row.navs = row.toc = json::array();
  ASSERT_TRUE(db_->execute(db::insert(row)).ok());
  EXPECT_EQ(send("GET", "/api/" + zone_ + "/publish/get?id=OtherZoneBook001", "", token_).body,
            R"({"code":"E404","message":"发布资源"})");
  EXPECT_EQ(
      send("GET", "/api/" + zone_ + "/publish/state/get?id=OtherZoneBook001", "", token_).body,
      R"({"code":"E404","message":"发布资源"})");
  ASSERT_EQ(post("/publish/update?id=OtherZoneBook001", {{"title", "mine"}}), kOk);
  EXPECT_EQ(stored("OtherZoneBook001").title, "theirs");
  // Another user's zone is refused before anything is read.
  json foreign = json::parse(
      send("GET", "/api/OtherZone0000001/publish/get?id=OtherZoneBook001", "", token_).body);
  EXPECT_EQ(foreign["code"], "E500");
  EXPECT_EQ(foreign["message"], "not found zone: OtherZone0000001");
}

TEST_F(PublishTest, ListPagesNewestChangeFirst) {
  json first = get_json("/publish/list");
  ASSERT_EQ(first["code"], "ok") << first;
  size_t existing = first["body"]["items"].size();
  std::vector<std::string> ids;
  for (size_t i = existing; i < 101; ++i)
    ids.push_back(add({{"title", "list " + std::to_string(i)}}));
  json page1 = get_json("/publish/list");
  ASSERT_EQ(page1["body"]["items"].size(), 100u);
  EXPECT_EQ(page1["body"]["cursor"], "offset:100");
  json page2 = get_json("/publish/list?cursor=offset:100");
  EXPECT_EQ(page2["body"]["items"].size(), 1u);
  EXPECT_EQ(page2["body"]["cursor"], "");
  EXPECT_EQ(page1["body"]["items"][0]["id"], ids.back());
  EXPECT_EQ(page1["body"]["items"][0].size(), 5u);  // id, state, summary, title, update_at
  // An update moves a publication to the front.
  ASSERT_EQ(post("/publish/update?id=" + ids.front(), json::object()), kOk);
  EXPECT_EQ(get_json("/publish/list?cursor=abc")["body"]["items"][0]["id"], ids.front());
  json bad = get_json("/publish/list?cursor=offset:x");
  EXPECT_EQ(bad["code"], "E500");
  EXPECT_EQ(bad["message"], "invalid digit found in string");
}

TEST_F(PublishTest, GitKeyIsMaskedKeptAndNeverLogged) {
  const json config = {
      {"gitKey", kKey}, {"gitRepos", "git@127.0.0.1:repo.git"}, {"pushGit", {"git"}}};
  const std::string id = add({{"config_html", config}});
  json shown = details(id)["body"]["config_html"];
  EXPECT_NE(shown.dump().find("stored key"), std::string::npos) << shown;
  EXPECT_EQ(shown.dump().find("TOPSECRET"), std::string::npos);
  // The settings sent back whole, as the editor does: the mask keeps the key.
  shown["gitRepos"] = "git@127.0.0.1:other.git";
  ASSERT_EQ(post("/publish/update?id=" + id, {{"config_html", shown}}), kOk);
  EXPECT_EQ(stored(id).config_html["gitKey"], kKey);
  EXPECT_EQ(stored(id).config_html["gitRepos"], "git@127.0.0.1:other.git");
  // Without a key, and in the five-element form.
  ASSERT_EQ(post("/publish/update?id=" + id, {{"config_html", {{"gitRepos", "r"}}}}), kOk);
  EXPECT_EQ(stored(id).config_html["gitKey"], kKey);
  ASSERT_EQ(post("/publish/update?id=" + id,
                 {{"config_html", json::array({nullptr, {"git"}, "r", nullptr, ""})}}),
            kOk);
  EXPECT_EQ(stored(id).config_html[4], kKey);
  EXPECT_EQ(details(id)["body"]["config_html"][4], "[stored key]");
  // A new key replaces the old one.
  ASSERT_EQ(post("/publish/update?id=" + id, {{"config_html", {{"gitKey", "new key"}}}}), kOk);
  EXPECT_EQ(stored(id).config_html["gitKey"], "new key");
  ASSERT_EQ(post("/publish/update?id=" + id, {{"config_html", config}}), kOk);
  const std::string logs = app_->server_out() + app_->server_err();
  EXPECT_NE(logs.find("update update form: "), std::string::npos) << "trace logging is on";
  EXPECT_EQ(logs.find("TOPSECRET"), std::string::npos);
}

TEST_F(PublishTest, TemplateRoutesNeedASignedInCaller) {
  for (const char* route :
       {"/api/x/publish/templates/options", "/api/x/publish/templates/export_kivora"}) {
    EXPECT_EQ(send("POST", route, "", "").body, R"({"code":"E401","message":"Missing token"})");
    EXPECT_EQ(send("POST", route, "", "bogus").body,
              R"({"code":"E401","message":"Invalid token"})");
  }
  const fs::path templates = app_->home() / "Documents/kivora/templates";
  EXPECT_EQ(send("POST", "/api/x/publish/templates/options", "", token_).body,
            R"({"body":{"options":[{"text":"Kivora默认","value":"kivora_default"}]},"code":"ok"})");
  EXPECT_TRUE(fs::is_directory(templates));
  EXPECT_EQ(send("POST", "/api/anything/publish/templates/export_kivora", "", token_).body, kOk);
  EXPECT_TRUE(fs::exists(templates / "kivora_custom/index.html"));
  EXPECT_TRUE(fs::exists(templates / "kivora_custom/assets-manifest.json"));
  fs::create_directories(templates / ".hidden");
  std::ofstream(templates / "file.txt") << "x";
  json options = json::parse(send("POST", "/api/x/publish/templates/options", "", token_).body);
  std::vector<std::string> values;
  for (const auto& o : options["body"]["options"]) values.push_back(o["value"]);
  EXPECT_EQ(values.front(), "kivora_default");
  std::sort(values.begin() + 1, values.end());
  EXPECT_EQ(values, (std::vector<std::string>{"kivora_default", ".hidden", "kivora_custom"}));
  EXPECT_EQ(send("POST", "/api/x/publish/templates/export_kivora", "", token_).body,
            R"({"code":"E500","message":"导出失败，默认模板已存在。"})");
}

using kiv_test::note_link;
using kiv_test::paragraph;

class BookViewTest : public PublishTest {
 protected:
  // A kivx note whose body shows `blocks`, in order.
  static void put_note(const std::string& id, const std::string& title,
                       const std::vector<json>& blocks) {
    const kiv_test::KivxNote forms = kiv_test::kivx_note(id, title, blocks);
    ASSERT_EQ(post("/note/block/post", forms.blocks), kOk);
    ASSERT_EQ(post("/note/post", forms.note), kOk);
  }

  static void SetUpTestSuite() {
    PublishTest::SetUpTestSuite();
    put_note(
        "ViewNoteA0000001", "Alpha page",
        {paragraph("alpha body"),
         note_link("ViewNoteX0000001"),
         {{"type", "code_block"}, {"content", {{{"type", "text"}, {"text", "int main() {}"}}}}},
         {{"type", "kivora-katex"}, {"attrs", {{"expr", "e^{i\\pi}+1=0"}}}},
         {{"type", "kivora-image"}, {"attrs", {{"storekey", "2026/1226/pic.png"}}}}});
    put_note("ViewNoteB0000001", "Beta page", {paragraph("beta body")});
    put_note("ViewNoteC0000001", "Gamma page", {paragraph("gamma body")});
    put_note("ViewNoteX0000001", "Linked page",
             {paragraph("linked body"), note_link("ViewNoteY0000001")});
    put_note("ViewNoteY0000001", "Deeper page", {paragraph("deeper body")});
    put_note("ViewNoteZ0000001", "Private page", {paragraph("zone secret body")});
    json toc =
        json::array({{{"id", "ViewNoteA0000001"},
                      {"title", "Alpha"},
                      {"children",
                       {{{"id", "ViewNoteB0000001"},
                         {"title", "Beta"},
                         {"children", {{{"id", "ViewNoteC0000001"}, {"title", "Gamma"}}}}}}}}});
    book_ = add({{"title", "Shared book"}, {"toc", toc}});
  }

  static HttpResponse view(const std::string& path, const std::string& token = "") {
    return send("GET", "/view/" + book_ + path, "", token);
  }

  static std::string book_;
};

std::string BookViewTest::book_;

TEST_F(BookViewTest, PrivateBookAnswersTheNotFoundPageUntilShared) {
  for (std::string path : {"/", "/index.html"}) {
    HttpResponse page = send("GET", "/view/" + book_ + path, "", "");
    EXPECT_EQ(page.status, 404);
    EXPECT_NE(page.body.find("未找到请求资源，或已取消分享。"), std::string::npos) << page.body;
  }
  HttpResponse missing = send("GET", "/view/NoSuchBook000001/", "", "");
  EXPECT_EQ(missing.status, 404);
  json share = get_json("/publish/state/get?id=" + book_);
  ASSERT_EQ(share["code"], "ok") << share;
  EXPECT_EQ(share["body"]["state"], "private");
  EXPECT_EQ(share["body"]["view_url"], app_->base_url() + "/view/" + book_ + "/");
}

class SharedBookTest : public BookViewTest {
 protected:
  static void SetUpTestSuite() {
    BookViewTest::SetUpTestSuite();
    ASSERT_EQ(post("/publish/update?id=" + book_, {{"state", "read"}}), kOk);
  }
};

TEST_F(SharedBookTest, ViewUrlShowsTheFirstPageWithoutAToken) {
  json share = get_json("/publish/state/get?id=" + book_);
  EXPECT_EQ(share["body"]["state"], "read");
  const std::string url = share["body"]["view_url"];
  HttpResponse page = http(HttpRequest{"GET", url, {}, "", false});
  ASSERT_EQ(page.status, 200) << page.body;
  for (const char* shown : {"Alpha page", "alpha body", "Shared book", ">Alpha<", ">Beta<",
                            ">Gamma<", "int main() {}", "block-formula", "pic.png"}) {
    EXPECT_NE(page.body.find(shown), std::string::npos) << shown;
  }
  EXPECT_NE(page.body.find("href=\"ViewNoteB0000001.html\""), std::string::npos);
  EXPECT_NE(page.body.find("ViewNoteX0000001.html?refer=ViewNoteA0000001"), std::string::npos);
  EXPECT_EQ(view("/index.html").body, page.body);
  EXPECT_EQ(view("/", token_).body, page.body) << "a token changes nothing";
}

TEST_F(SharedBookTest, PagesLinkTheirNeighboursInReadingOrder) {
  HttpResponse beta = view("/ViewNoteB0000001.html");
  ASSERT_EQ(beta.status, 200) << beta.body;
  EXPECT_NE(beta.body.find("beta body"), std::string::npos);
  EXPECT_NE(beta.body.find("kv-pager-prev\" href=\"index.html\""), std::string::npos) << beta.body;
  EXPECT_NE(beta.body.find("kv-pager-next\" href=\"ViewNoteC0000001.html\""), std::string::npos);
  HttpResponse gamma = view("/ViewNoteC0000001.html");
  EXPECT_NE(gamma.body.find("kv-pager-prev\" href=\"ViewNoteB0000001.html\""), std::string::npos);
  EXPECT_EQ(gamma.body.find("kv-pager-next"), std::string::npos);
}

TEST_F(SharedBookTest, OnlyNotesTheBookPublishesAreShown) {
  struct Case {
    std::string path;
    int status;
    std::string shown;
  };
  const Case cases[] = {
      {"/ViewNoteZ0000001.html", 404, "未找到请求资源"},
      {"/ViewNoteX0000001.html", 404, "未找到请求资源"},
      {"/ViewNoteX0000001.html?refer=ViewNoteA0000001", 200, "linked body"},
      {"/ViewNoteX0000001.html?refer=,ViewNoteA0000001", 200, "linked body"},
      {"/ViewNoteY0000001.html?refer=ViewNoteA0000001,ViewNoteX0000001", 200, "deeper body"},
      {"/ViewNoteY0000001.html?refer=ViewNoteA0000001", 404, "未找到请求资源"},
      {"/ViewNoteZ0000001.html?refer=ViewNoteA0000001", 404, "未找到请求资源"},
      {"/ViewNoteX0000001.html?refer=ViewNoteZ0000001", 404, "未找到请求资源"},
      {"/ViewNoteZ0000001.html?refer=ViewNoteZ0000001", 404, "未找到请求资源"},
  };
  for (const auto& c : cases) {
    HttpResponse page = view(c.path);
    EXPECT_EQ(page.status, c.status) << c.path;
    EXPECT_NE(page.body.find(c.shown), std::string::npos) << c.path;
    EXPECT_EQ(page.body.find("zone secret body"), std::string::npos) << c.path;
  }
  // The linked page carries the chain on to its own links, and has no neighbours.
  HttpResponse linked = view("/ViewNoteX0000001.html?refer=ViewNoteA0000001");
  EXPECT_NE(linked.body.find("ViewNoteY0000001.html?refer=ViewNoteA0000001%2CViewNoteX0000001"),
            std::string::npos)
      << linked.body;
  EXPECT_EQ(linked.body.find("kv-pager-link"), std::string::npos);
}

TEST_F(SharedBookTest, BadPathsAnswerE400) {
  for (const std::string& section :
       {std::string("a_b.html"), std::string("a-b.html"), std::string("abcdefghijklmnopq.html"),
        std::string("abc.htm")}) {
    json reply = json::parse(view("/" + section).body);
    EXPECT_EQ(reply["code"], "E400") << section;
    EXPECT_EQ(reply["fields"]["section_id"][0]["code"], "regex");
    EXPECT_EQ(reply["fields"]["section_id"][0]["message"], "invalid section name");
  }
  json book = json::parse(send("GET", "/view/short0000000001/", "", "").body);
  EXPECT_EQ(book["code"], "E400");
  EXPECT_TRUE(book["fields"].contains("book_id"));
  json refer = json::parse(view("/index.html?refer=a&refer=b").body);
  EXPECT_EQ(refer["code"], "E400");
  EXPECT_EQ(json::parse(view("/", "bogus").body)["code"], "E401");
  // No trailing "/": not a book route.
  EXPECT_EQ(send("GET", "/view/" + book_, "", "").body.find("Alpha page"), std::string::npos);
}

}  // namespace

namespace {

// A server of its own with `conf` as its configuration, signed in.
struct ConfiguredServer {
  // `prefix`: the base URL the configuration sets.
  ConfiguredServer(const std::string& conf, const std::string& prefix) {
    app.write_conf("site.toml", conf);
    started = app.start_httpd();
    if (!started) return;
    token = json::parse(call("POST", prefix + "/api/user/client/anonymous"))["body"]["token"];
    zone = json::parse(call("GET", prefix + "/api/zone/list"))["body"]["zones"][0]["id"];
  }
  std::string call(const std::string& method, const std::string& path,
                   const std::string& body = "") {
    std::vector<std::string> headers{"Authorization: Bearer " + token};
    if (!body.empty()) headers.push_back("Content-Type: application/json");
    return http(HttpRequest{method, app.base_url() + path, headers, body, false}).body;
  }
  AppProcess app;
  bool started = false;
  std::string token;
  std::string zone;
};

TEST(PublishShareUrlTest, ViewUrlFollowsTheConfiguredBaseAndProtocol) {
  {
    ConfiguredServer server("base_url = \"/notes/\"\n", "/notes");
    ASSERT_TRUE(server.started) << server.app.server_err();
    json added =
        json::parse(server.call("POST", "/notes/api/" + server.zone + "/publish/add", "{}"));
    const std::string id = added["body"]["id"];
    json share = json::parse(
        server.call("GET", "/notes/api/" + server.zone + "/publish/state/get?id=" + id));
    EXPECT_EQ(share["body"]["view_url"], server.app.base_url() + "/notes/view/" + id + "/");
  }
  {
    ConfiguredServer server("protocol = \"http\"\n", "");
    ASSERT_TRUE(server.started) << server.app.server_err();
    json added = json::parse(server.call("POST", "/api/" + server.zone + "/publish/add", "{}"));
    json share = json::parse(server.call("GET", "/api/" + server.zone + "/publish/state/get?id=" +
                                                    added["body"]["id"].get<std::string>()));
    EXPECT_EQ(share["code"], "E500") << share;
  }
}

}  // namespace

TEST_F(SharedBookTest, ATreeEntryWithoutItsNoteAnswersTheErrorPage) {
  const std::string broken =
      add({{"title", "broken"},
           {"toc", json::array({{{"id", "MissingNote00001"}, {"title", "gone"}}})}});
  ASSERT_EQ(post("/publish/update?id=" + broken, {{"state", "read"}}), kOk);
  HttpResponse page = send("GET", "/view/" + broken + "/", "", "");
  EXPECT_EQ(page.status, 500);
  EXPECT_TRUE(page.body.starts_with("Something went wrong: ")) << page.body;
  const std::string empty = add({{"title", "empty"}});
  ASSERT_EQ(post("/publish/update?id=" + empty, {{"state", "read"}}), kOk);
  HttpResponse none = send("GET", "/view/" + empty + "/", "", "");
  EXPECT_EQ(none.status, 500);
  EXPECT_NE(none.body.find("get default section of publish failed"), std::string::npos)
      << none.body;
}
