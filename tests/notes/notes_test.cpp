// The note store over HTTP against the real server and a real SQLite file: blocks, tags,
// document versions, reading and listing, with the envelopes of their failures.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "db/database.hpp"
#include "tests/support/app_process.hpp"
#include "tests/support/http_client.hpp"

using kiv_test::AppProcess;
using kiv_test::http;
using kiv_test::HttpRequest;
using nlohmann::json;

namespace {

class NotesTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    app_ = new AppProcess();
    ASSERT_TRUE(app_->start_httpd()) << app_->server_out() << app_->server_err();
    json signed_in = json::parse(raw("POST", "/api/user/client/anonymous", "", ""));
    token_ = signed_in["body"]["token"].get<std::string>();
    json zones = json::parse(raw("GET", "/api/zone/list", "", token_));
    zone_ = zones["body"]["zones"][0]["id"].get<std::string>();
  }
  static void TearDownTestSuite() {
    delete app_;
    app_ = nullptr;
  }

  static std::string raw(const std::string& method, const std::string& path,
                         const std::string& body, const std::string& token) {
    std::vector<std::string> headers;
    if (!body.empty()) headers.push_back("Content-Type: application/json");
    if (!token.empty()) headers.push_back("Authorization: Bearer " + token);
    return http(HttpRequest{method, app_->base_url() + path, headers, body, false}).body;
  }
  // A zone route of the signed-in user's zone.
  static std::string post(const std::string& route, const json& body) {
    return raw("POST", "/api/" + zone_ + route, body.dump(), token_);
  }
  static std::string get(const std::string& route) {
    return raw("GET", "/api/" + zone_ + route, "", token_);
  }
  static json post_json(const std::string& route, const json& body) {
    return json::parse(post(route, body));
  }
  static json get_json(const std::string& route) { return json::parse(get(route)); }

  static json block(const std::string& id, int64_t create_at, json data) {
    return json{{"id", id}, {"create_at", create_at}, {"category", "kivx"}, {"data", std::move(data)}};
  }
  static json note(const std::string& id, int64_t create_at, const std::string& title) {
    return json{{"id", id}, {"create_at", create_at}, {"title", title}, {"category", "md"}};
  }
  static std::vector<std::string> keys_of(const json& items) {
    std::vector<std::string> keys;
    for (const auto& item : items) {
      keys.push_back(item["id"].get<std::string>() + "@" + std::to_string(item["create_at"].get<int64_t>()));
    }
    return keys;
  }

  static AppProcess* app_;
  static std::string token_;
  static std::string zone_;
};

AppProcess* NotesTest::app_ = nullptr;
std::string NotesTest::token_;
std::string NotesTest::zone_;

constexpr std::string_view kOk = R"({"code":"ok"})";

TEST_F(NotesTest, BlocksRoundTripInTheOrderOfTheirLastKeyPosition) {
  json first = block("rt1", 1, {{"type", "paragraph"}, {"z", 1}, {"a", 2}});
  first["inner_link"] = json::array({"forged"});
  first["fork_from"] = nullptr;
  json second = block("rt2", -5, {{"type", "paragraph"}});
  second["fork_from"] = 9;
  ASSERT_EQ(post("/note/block/post", {{"items", {first, second}}}), kOk);
  // Posting again stores nothing new and still succeeds, whatever the data says now.
  ASSERT_EQ(post("/note/block/post", {{"items", {block("rt1", 1, "changed")}}}), kOk);

  json fetched = post_json("/note/block/fetch", {{"keys", {"rt1@1", "rt2@-5", "none@1", "rt1@1"}}});
  ASSERT_EQ(fetched["code"], "ok") << fetched;
  EXPECT_EQ(keys_of(fetched["body"]["items"]), (std::vector<std::string>{"rt2@-5", "rt1@1"}));
  EXPECT_EQ(fetched["body"]["items"][1].dump(),
            R"({"category":"kivx","create_at":1,"data":{"a":2,"type":"paragraph","z":1},"fork_from":0,"id":"rt1"})");
  EXPECT_EQ(fetched["body"]["items"][0]["fork_from"], 9);
}

TEST_F(NotesTest, BlockPostKeepsTheItemsBeforeAFailureAndAnswersIt) {
  const json tree = {{"type", "paragraph"}};
  json reply = post_json("/note/block/post", {{"items", {block("bf1", 1, tree), block("bf2", 2, tree),
                                                         block("bf1", 1, tree), block("bf3", 3, tree)}}});
  EXPECT_EQ(reply["code"], "E500");
  EXPECT_NE(reply["message"].get<std::string>().find("UNIQUE"), std::string::npos) << reply;
  json fetched = post_json("/note/block/fetch", {{"keys", {"bf1@1", "bf2@2", "bf3@3"}}});
  EXPECT_EQ(keys_of(fetched["body"]["items"]), (std::vector<std::string>{"bf1@1", "bf2@2"}));
}

TEST_F(NotesTest, ListBoundsOfTheBlockAndNoteRoutes) {
  struct Case {
    std::string route;
    std::string member;
    std::function<json(size_t)> element;  // distinct per position
    size_t max;
  };
  for (const Case& c : std::vector<Case>{
           {"/note/block/post", "items",
            [](size_t i) { return block("bound" + std::to_string(i), 1, {{"type", "paragraph"}}); },
            500},
           {"/note/block/fetch", "keys", [](size_t i) { return json("k@" + std::to_string(i)); }, 500},
           {"/note/post", "items", [](size_t i) { return note("bound" + std::to_string(i), 1, "t"); },
            100},
       }) {
    SCOPED_TRACE(c.route);
    EXPECT_EQ(post(c.route, {{c.member, json::array()}}),
              R"({"code":"E400","fields":{")" + c.member +
                  R"(":[{"code":"length","message":null,"params":{"max":)" +
                  std::to_string(c.max) +
                  R"(,"min":1,"value":[]}}]},"message":"bad request: validate parameters failed"})");
    json over = json::array();
    for (size_t i = 0; i <= c.max; ++i) over.push_back(c.element(i));
    json refused = post_json(c.route, {{c.member, over}});
    EXPECT_EQ(refused["code"], "E400");
    EXPECT_EQ(refused["fields"][c.member][0]["params"]["value"].size(), c.max + 1);
    over.erase(over.size() - 1);
    EXPECT_EQ(post_json(c.route, {{c.member, over}})["code"], "ok");
  }
}

TEST_F(NotesTest, MalformedItemsAreRefusedByTheBodyReader) {
  for (const auto& [body, reason] : std::vector<std::pair<std::string, std::string>>{
           {R"({"items":[{"id":"x","create_at":1,"category":"c"}]})", "missing field `data`"},
           {R"({"items":[{"id":"x","create_at":"1","category":"c","data":1}]})",
            "invalid type: string, expected an integer"},
           {R"({"items":[{"id":"x","id":"y","create_at":1,"category":"c","data":1}]})",
            "duplicate"},
       }) {
    json reply = json::parse(raw("POST", "/api/" + zone_ + "/note/block/post", body, token_));
    EXPECT_EQ(reply["code"], "E400") << body;
    EXPECT_NE(reply["message"].get<std::string>().find(reason), std::string::npos) << reply;
  }
  // A note item may be the array of its nine members; another length is refused.
  EXPECT_EQ(post("/note/post", {{"items", {{"arr1", 5, "T", "md", nullptr, nullptr, nullptr, nullptr, "clips"}}}}),
            kOk);
  json wrong = post_json("/note/post", {{"items", {{"arr2", 5, "T"}}}});
  EXPECT_EQ(wrong["code"], "E400");
  EXPECT_NE(wrong["message"].get<std::string>().find("invalid length 3, expected struct DocAddForm with 9 elements"),
            std::string::npos)
      << wrong;
}

TEST_F(NotesTest, NotesReadBackByVersionWithTheirFolderAndZone) {
  json made = post_json("/dir/create", {{"name_path", "Work"}});
  ASSERT_EQ(made["code"], "ok") << made;
  const std::string folder = made["body"]["dir_id"].get<std::string>();
  json first = note("ReadNote00000001", 10, "first");
  first["path_id"] = folder;
  first["data"] = {{"text", "<kept>"}};
  first["summary"] = "s";
  ASSERT_EQ(post("/note/post", {{"items", {first}}}), kOk);
  ASSERT_EQ(post("/note/post", {{"items", {note("ReadNote00000001", 20, "second")}}}), kOk);
  // The same version again changes nothing.
  ASSERT_EQ(post("/note/post", {{"items", {note("ReadNote00000001", 20, "replayed")}}}), kOk);

  for (const std::string ts : {"", "&ts=0", "&ts=-4"}) {
    json latest = get_json("/note/get?id=ReadNote00000001" + ts);
    ASSERT_EQ(latest["code"], "ok") << latest;
    EXPECT_EQ(latest["body"]["doc"]["title"], "second") << ts;
    EXPECT_EQ(latest["body"]["dir"].dump(), R"({"id_path":"","name_path":""})");
  }
  json older = get_json("/note/get?id=ReadNote00000001&ts=10&html=true");
  ASSERT_EQ(older["code"], "ok") << older;
  EXPECT_EQ(older["body"]["doc"].dump(),
            R"({"category":"md","create_at":10,"data":{"text":"<kept>"},"fork_from":0,"id":"ReadNote00000001",)"
            R"("path_id":")" + folder + R"(","source":"","summary":"s","title":"first","version":""})");
  EXPECT_FALSE(older["body"].contains("content_html"));  // not a block-based note
  EXPECT_EQ(older["body"]["dir"].dump(), R"({"id_path":")" + folder + R"(","name_path":"Work"})");
  EXPECT_EQ(older["body"]["zone"]["id"], zone_);
  EXPECT_EQ(older["body"]["zone"]["is_default"], 1);

  EXPECT_EQ(get("/note/get?id=ReadNote00000001&ts=11"), R"({"code":"E500","message":"not found"})");
  EXPECT_EQ(get("/note/get?id=NeverSavedNote01"), R"({"code":"E500","message":"not found"})");
  json bad_id = get_json("/note/get?id=short");
  EXPECT_EQ(bad_id["fields"]["id"][0]["code"], "无效的ID参数");
  for (const std::string query : {"ts=1", "id=ReadNote00000001&ts=x", "id=ReadNote00000001&html=yes"}) {
    EXPECT_EQ(get_json("/note/get?" + query)["code"], "E400") << query;
  }
}

json paragraph(const std::string& text) {
  return json{{"type", "paragraph"}, {"content", {{{"type", "text"}, {"text", text}}}}};
}
json note_link(const std::string& note_id) {
  return json{{"type", "kivora_item"}, {"attrs", {{"itemid", note_id}, {"title", "T " + note_id}}}};
}

TEST_F(NotesTest, BlockNoteReadsBackAsHtml) {
  ASSERT_EQ(post("/note/block/post",
                 {{"items", {block("html1", 1, paragraph("a < b & c")), block("html2", 2, paragraph("second"))}}}),
            kOk);
  json body = {{"ver", 1},
               {"body",
                {{{"bid", "html1@1"}, {"indent", 0}},
                 {{"bid", "missing@1"}, {"indent", 0}},
                 {{"bid", "html2@2"}, {"indent", 0}},
                 {{"bid", "html1@1"}, {"indent", 0}}}}};
  json doc = note("HtmlNote00000001", 5, "html");
  doc["category"] = "kivx";
  doc["data"] = body;
  ASSERT_EQ(post("/note/post", {{"items", {doc}}}), kOk);

  json rendered = get_json("/note/get?id=HtmlNote00000001&html=true");
  ASSERT_EQ(rendered["code"], "ok") << rendered;
  EXPECT_EQ(rendered["body"]["content_html"], "<p>second</p><p>a &lt; b &amp; c</p>");
  EXPECT_TRUE(rendered["body"]["doc"]["data"].is_null());
  json plain = get_json("/note/get?id=HtmlNote00000001&html=false");
  EXPECT_FALSE(plain["body"].contains("content_html"));
  EXPECT_EQ(plain["body"]["doc"]["data"], body);
}

// The HTML of a version is kept after its first render: a repeated read answers the
// same, a new version or a block that was missing when the note was first read shows,
// and an older version still reads as it was.
TEST_F(NotesTest, RepeatedHtmlReadsFollowNewVersionsAndLaterBlocks) {
  const std::string id = "KeptHtmlNote0001";
  const std::string path = "/note/get?id=" + id + "&html=true";
  auto html_of = [](const json& reply) {
    EXPECT_EQ(reply["code"], "ok") << reply;
    return reply["body"].value("content_html", std::string("(none)"));
  };
  ASSERT_EQ(post("/note/block/post", {{"items", {block("kept1", 1, paragraph("one <1>"))}}}), kOk);
  json doc = note(id, 1, "kept");
  doc["category"] = "kivx";
  doc["data"] = {{"ver", 1}, {"body", {{{"bid", "kept1@1"}}, {{"bid", "kept2@1"}}}}};
  ASSERT_EQ(post("/note/post", {{"items", {doc}}}), kOk);

  const json first = get_json(path);
  EXPECT_EQ(html_of(first), "<p>one &lt;1&gt;</p>");
  EXPECT_EQ(get_json(path), first);

  ASSERT_EQ(post("/note/block/post", {{"items", {block("kept2", 1, paragraph("two"))}}}), kOk);
  const json completed = get_json(path);
  EXPECT_EQ(html_of(completed), "<p>one &lt;1&gt;</p><p>two</p>");
  EXPECT_EQ(get_json(path), completed);

  doc["create_at"] = 2;
  doc["data"] = {{"ver", 1}, {"body", {{{"bid", "kept2@1"}}}}};
  ASSERT_EQ(post("/note/post", {{"items", {doc}}}), kOk);
  const json newer = get_json(path);
  EXPECT_EQ(html_of(newer), "<p>two</p>");
  EXPECT_EQ(newer["body"]["doc"]["create_at"], 2);
  EXPECT_EQ(html_of(get_json("/note/get?id=" + id + "&ts=1&html=true")),
            "<p>one &lt;1&gt;</p><p>two</p>");
  // The body itself still comes back without HTML.
  EXPECT_EQ(get_json("/note/get?id=" + id)["body"]["doc"]["data"], doc["data"]);
}

// A read repeated at once is answered from memory; every write the server makes that
// can change the reply shows in the next read, one that cannot leaves the reply as it
// was, and a change made to the database file by another process shows after a second.
TEST_F(NotesTest, RepeatedReadsFollowEveryWriteThatChangesTheReply) {
  const std::string id = "CachedReply00001";
  const std::string path = "/note/get?id=" + id + "&html=true";
  json made = post_json("/dir/create", {{"name_path", "Shelf"}});
  ASSERT_EQ(made["code"], "ok") << made;
  const std::string folder = made["body"]["dir_id"].get<std::string>();
  ASSERT_EQ(post("/note/block/post", {{"items", {block("cached1", 1, paragraph("one"))}}}), kOk);
  auto save = [&](const std::string& note_id, int64_t at, const std::string& title) {
    json doc = note(note_id, at, title);
    doc["category"] = "kivx";
    doc["path_id"] = folder;
    doc["data"] = {{"ver", 1}, {"body", {{{"bid", "cached1@1"}}, {{"bid", "cached2@1"}}}}};
    return post("/note/post", {{"items", {doc}}});
  };
  ASSERT_EQ(save(id, 1, "first"), kOk);
  auto read = [&] {
    json reply = get_json(path);
    EXPECT_EQ(reply["code"], "ok") << reply;
    return reply;
  };
  auto summary = [](const json& reply) {
    const json& body = reply["body"];
    return body["doc"]["title"].get<std::string>() + "|" +
           body["dir"]["name_path"].get<std::string>() + "|" +
           body.value("content_html", std::string("(none)"));
  };
  json before = read();
  EXPECT_EQ(summary(before), "first|Shelf|<p>one</p>");
  EXPECT_EQ(read(), before);

  // Another note of the folder: nothing of this reply changes.
  ASSERT_EQ(save("CachedReplyOther", 1, "other"), kOk);
  EXPECT_EQ(read(), before);
  // Its folder renamed, a new version, the block it was missing.
  ASSERT_EQ(post("/dir/rename", {{"id", folder}, {"new_name", "Cupboard"}}), kOk);
  EXPECT_EQ(summary(read()), "first|Cupboard|<p>one</p>");
  ASSERT_EQ(save(id, 2, "second"), kOk);
  EXPECT_EQ(summary(read()), "second|Cupboard|<p>one</p>");
  ASSERT_EQ(post("/note/block/post", {{"items", {block("cached2", 1, paragraph("two"))}}}), kOk);
  const json full = read();
  EXPECT_EQ(summary(full), "second|Cupboard|<p>one</p><p>two</p>");
  // An older version and the plain body are replies of their own.
  EXPECT_EQ(get_json("/note/get?id=" + id + "&ts=1&html=true")["body"]["doc"]["title"], "first");
  EXPECT_FALSE(get_json("/note/get?id=" + id)["body"].contains("content_html"));

  // The same note id in another zone of the user (made in the file) is that zone's own.
  auto outside = db::Database::connect(
      "sqlite://" + (app_->home() / "Documents/kivora/kivora-note.db").string() + "?mode=rw");
  ASSERT_TRUE(outside.ok()) << outside.error().one_line();
  const std::string other_zone = "SecondZone000001";
  auto zone_made = outside->execute(db::Statement{
      "INSERT INTO zone (id, create_at, update_at, uid, name, is_default) "
      "SELECT ?, create_at, update_at, uid, 'Second', 0 FROM zone WHERE id = ?",
      {db::Value(other_zone), db::Value(zone_)}});
  ASSERT_TRUE(zone_made.ok()) << zone_made.error().one_line();
  ASSERT_EQ(raw("POST", "/api/" + other_zone + "/note/post",
                json{{"items", {note(id, 3, "elsewhere")}}}.dump(), token_),
            kOk);
  json other_reply =
      json::parse(raw("GET", "/api/" + other_zone + "/note/get?id=" + id + "&html=true", "", token_));
  EXPECT_EQ(other_reply["body"]["doc"]["title"], "elsewhere") << other_reply;
  EXPECT_EQ(other_reply["body"]["zone"]["id"], other_zone);
  EXPECT_EQ(read(), full);

  // A title changed in the file by another connection, which the server cannot see
  // happen: a reply read a moment before may still answer, none older than a second.
  const auto warmed = std::chrono::steady_clock::now();
  EXPECT_EQ(read(), full);
  auto changed = outside->execute(db::Statement{
      "UPDATE doc SET title = ? WHERE id = ? AND zone_id = ? AND latest = 1",
      {db::Value(std::string("edited")), db::Value(id), db::Value(zone_)}});
  ASSERT_TRUE(changed.ok()) << changed.error().one_line();
  ASSERT_EQ(*changed, 1u);
  const json soon = read();
  if (std::chrono::steady_clock::now() - warmed < std::chrono::milliseconds(500)) {
    EXPECT_EQ(soon, full) << "the reply read a moment ago was not kept";
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  EXPECT_EQ(summary(read()), "edited|Cupboard|<p>one</p><p>two</p>");
}

TEST_F(NotesTest, StoredImagesOfANoteGetTheirFileUrls) {
  auto image = [](const std::string& key) {
    return json{{"type", "kivora-image"}, {"attrs", {{"storekey", key}}}};
  };
  ASSERT_EQ(post("/note/block/post", {{"items", {block("img1", 1, image("2026/1226/abc.png")),
                                                 block("img2", 1, image("../outside.png"))}}}),
            kOk);
  json doc = note("ImageNote0000001", 1, "images");
  doc["category"] = "kivx";
  doc["data"] = {{"ver", 1}, {"body", {{{"bid", "img1@1"}}, {{"bid", "img2@1"}}}}};
  ASSERT_EQ(post("/note/post", {{"items", {doc}}}), kOk);
  json rendered = get_json("/note/get?id=ImageNote0000001&html=true");
  ASSERT_EQ(rendered["code"], "ok") << rendered;
  const std::string html = rendered["body"]["content_html"];
  // Attribute values escape "/".
  EXPECT_NE(html.find("&#x2F;api&#x2F;" + zone_ +
                      "&#x2F;storage&#x2F;local&#x2F;file&#x2F;2026&#x2F;1226&#x2F;abc.png?thumbnail=p"),
            std::string::npos)
      << html;
  EXPECT_EQ(html.find("outside"), std::string::npos) << html;
}

TEST_F(NotesTest, BlockTreesAreCheckedAndTheirLinksIndexed) {
  json linking = {{"type", "paragraph"},
                  {"content", {note_link("x0000000000000001"), {{"type", "text"}, {"text", "and"}},
                               note_link("y0000000000000001"), note_link("x0000000000000001")}}};
  json reply = post_json("/note/block/post",
                         {{"items", {block("tree1", 1, linking), block("tree2", 2, "not a tree"),
                                     block("tree3", 3, paragraph("never stored"))}}});
  EXPECT_EQ(reply["code"], "E500");
  EXPECT_TRUE(reply["message"].get<std::string>().starts_with("deserialize BlockNode failed: ")) << reply;
  json fetched = post_json("/note/block/fetch", {{"keys", {"tree1@1", "tree2@2", "tree3@3"}}});
  EXPECT_EQ(keys_of(fetched["body"]["items"]), std::vector<std::string>{"tree1@1"});
  EXPECT_FALSE(fetched["body"]["items"][0].contains("inner_link"));
}

TEST_F(NotesTest, TagsAsSent) {
  const std::string note_id = "TagNote000000001";
  ASSERT_EQ(post("/tag/add", {{"tag", " two words "}, {"note_id", note_id}}), kOk);
  ASSERT_EQ(post("/tag/add", {{"tag", " two words "}, {"note_id", note_id}}), kOk);
  std::string han;
  for (int i = 0; i < 32; ++i) han += "字";
  ASSERT_EQ(post("/tag/add", {{"tag", han}, {"note_id", note_id}}), kOk);
  EXPECT_EQ(get_json("/tag/list?item_id=" + note_id)["body"]["tags"].size(), 3u);

  json too_long = post_json("/tag/add", {{"tag", han + "字"}, {"note_id", note_id}});
  EXPECT_EQ(too_long["fields"]["tag"][0]["message"], "请输入正确的标签") << too_long;
  json empty_remove = post_json("/tag/remove", {{"tag", ""}, {"item_id", note_id}});
  EXPECT_EQ(empty_remove["fields"]["tag"][0]["code"], "length");
  EXPECT_TRUE(empty_remove["fields"]["tag"][0]["message"].is_null());
  EXPECT_EQ(post("/tag/add", {{"tag", "x"}, {"note_id", "short-id-15char"}}),
            R"({"code":"E400","fields":{"note_id":[{"code":"无效的ID参数","message":null,)"
            R"("params":{"value":"short-id-15char"}}]},"message":"bad request: validate parameters failed"})");

  ASSERT_EQ(post("/tag/remove", {{"tag", "two words"}, {"item_id", note_id}}), kOk);
  ASSERT_EQ(post("/tag/remove", {{"tag", " two words "}, {"item_id", note_id}}), kOk);
  EXPECT_EQ(get("/tag/list?item_id=" + note_id), R"({"body":{"tags":[")" + han + R"("]},"code":"ok"})");
  EXPECT_EQ(get("/tag/list?item_id=NoTagsNote000001"), R"({"body":{"tags":[]},"code":"ok"})");
}

TEST_F(NotesTest, ManyTagsListAHundred) {
  const std::string note_id = "TagNote000000150";
  for (int i = 0; i < 150; ++i) {
    ASSERT_EQ(post("/tag/add", {{"tag", "t" + std::to_string(i)}, {"note_id", note_id}}), kOk);
  }
  EXPECT_EQ(get_json("/tag/list?item_id=" + note_id)["body"]["tags"].size(), 100u);
}

TEST_F(NotesTest, AnotherUsersZoneIsRefusedBeforeAnyWork) {
  const std::string theirs = "NotMyZone0000001";
  for (const auto& [method, route, body] : std::vector<std::tuple<std::string, std::string, std::string>>{
           {"POST", "/note/post", json{{"items", {note("zz", 1, "t")}}}.dump()},
           {"POST", "/note/block/post", json{{"items", {block("zz", 1, 1)}}}.dump()},
           {"GET", "/note/list", ""},
           {"GET", "/tag/list?item_id=TagNote000000001", ""},
       }) {
    EXPECT_EQ(raw(method, "/api/" + theirs + route, body, token_),
              R"({"code":"E500","message":"not found zone: )" + theirs + R"("})")
        << route;
  }
  EXPECT_EQ(raw("GET", "/api/" + zone_ + "/note/list", "", ""), R"({"code":"E401","message":"Missing token"})");
}

// Listing on a server of its own, so that the zone holds exactly the notes it counts.
class NoteListTest : public NotesTest {
 protected:
  static void SetUpTestSuite() { NotesTest::SetUpTestSuite(); }
  static std::vector<int64_t> times_of(const json& reply) {
    std::vector<int64_t> times;
    for (const auto& item : reply["body"]["items"]) times.push_back(item["create_at"].get<int64_t>());
    return times;
  }
  // Notes L<i> created at i + 1, titled "title-<i>"; odd ones are clips, the first ten in
  // the folder p1.
  static json listed_note(int i) {
    json n = note("L" + std::to_string(i), i + 1, "title-" + std::to_string(i));
    n["source"] = i % 2 == 1 ? "clips" : "original";
    if (i < 10) n["path_id"] = "p1";
    return n;
  }
};

TEST_F(NoteListTest, FiltersOrdersAndPagesOfAHundred) {
  json hundred = json::array();
  for (int i = 0; i < 100; ++i) hundred.push_back(listed_note(i));
  ASSERT_EQ(post("/note/post", {{"items", hundred}}), kOk);
  ASSERT_EQ(post("/note/post", {{"items", {note("L0", -1, "an older version")}}}), kOk);

  json page = get_json("/note/list");
  EXPECT_EQ(page["body"]["items"].size(), 100u);
  EXPECT_EQ(page["body"]["cursor"], "");
  EXPECT_EQ(page["body"]["items"][0].dump(),
            R"({"category":"md","create_at":100,"id":"L99","source":"clips","summary":"","title":"title-99"})");

  ASSERT_EQ(post("/note/post", {{"items", {listed_note(100)}}}), kOk);
  page = get_json("/note/list");
  ASSERT_EQ(page["body"]["items"].size(), 100u);
  EXPECT_EQ(page["body"]["cursor"], "offset:100");
  EXPECT_EQ(times_of(page).front(), 101);
  json last = get_json("/note/list?cursor=" + page["body"]["cursor"].get<std::string>());
  EXPECT_EQ(times_of(last), std::vector<int64_t>{1});
  EXPECT_EQ(last["body"]["cursor"], "");
  EXPECT_EQ(get_json("/note/list?cursor=offset:200")["body"]["items"].size(), 0u);
  EXPECT_EQ(get_json("/note/list?cursor=nocolon")["body"]["cursor"], "offset:100");
  EXPECT_EQ(get("/note/list?cursor=offset:x"), R"({"code":"E500","message":"invalid digit found in string"})");

  struct Case {
    std::string query;
    size_t count;
    int64_t first;
  };
  for (const Case& c : std::vector<Case>{
           {"order=ctime", 100, 1},
           {"order=utime", 100, 1},
           {"order=ctime_desc", 100, 101},
           {"order=utime_desc&search=true", 100, 101},
           {"path_id=p1", 10, 10},
           {"path_id=", 100, 101},
           {"source=clips", 50, 100},
           {"source=original&order=ctime", 51, 1},
           {"keyword=title-5", 11, 60},
           {"keyword=title-_0&order=ctime", 10, 11},
           {"keyword=", 100, 101},
           {"keyword=older", 0, 0},
       }) {
    json reply = get_json("/note/list?" + c.query);
    ASSERT_EQ(reply["code"], "ok") << c.query << reply;
    EXPECT_EQ(reply["body"]["items"].size(), c.count) << c.query;
    if (c.count > 0) {
      EXPECT_EQ(times_of(reply).front(), c.first) << c.query;
    }
  }
  for (const std::string query : {"order=newest", "source=", "source=web", "search=yes", "order=ctime&order=utime"}) {
    json reply = get_json("/note/list?" + query);
    EXPECT_EQ(reply["code"], "E400") << query;
    EXPECT_TRUE(reply["message"].get<std::string>().starts_with("bad request: invalid query parameters: "))
        << reply;
  }
}

}  // namespace
