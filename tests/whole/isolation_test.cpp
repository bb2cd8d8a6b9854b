// Zone isolation over every zone route of the route table: a second account sends the
// first account's zone id and object ids, and also its own zone id with the first
// account's object ids. Every call is refused or shows nothing of the first account,
// and the first account's rows and files are the same afterwards. A route the table
// gains without a request here fails the suite.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "note-app/httpd/routes.hpp"
#include "tests/whole/server.hpp"

using kiv_test::FormPart;
using kiv_test::HttpResponse;
using kiv_whole::json;
using kiv_whole::kOk;
using kiv_whole::Server;
namespace fs = std::filesystem;

namespace {

// Every text the first account stored carries this; no reply to the second may.
constexpr const char* kMarker = "SecretOfA";
// The pattern text as the route table spells it, placeholder included, not a real zone id. Cutting
// it off a path gives the recipe names: POST on "/api/:zone_id/dir/create" becomes "POST
// dir/create".
constexpr const char* kZonePrefix = "/api/:zone_id/";

// The first account's objects.
struct Ids {
  // inner_dir lies under outer_dir and holds the note; other_dir stands beside outer_dir, so a
  // move has a source and a target in different branches.
  std::string outer_dir, inner_dir, other_dir;
  std::string note;
  // The version the block keys ("@1") and the "ts=1" read also refer to, so these must change
  // together. The note/post recipe sends versions 1 and 6 from it.
  int64_t note_at = 1;
  std::vector<std::string> block_keys;
  std::string tag;
  std::string store_key;
  json spare_upload;  // an upload token of the first zone never used
  std::string book;
  std::string export_name;
};

// One request, built without the zone and the token; the test that sends it adds both, so a recipe
// cannot pick another caller by itself.
struct Call {
  std::string method;
  std::string target;  // after "/api/<zone>"
  std::string body;
  std::string type = "application/json";
};

// How a route is reached: with the caller's token in a zone, by a capability (the key in
// the path, a token in the form), or server-wide, where the zone segment is not read.
enum class Kind { Zone, Capability, ServerWide };

// What is sent for one route and how strictly the reply is judged. An empty list from `calls`
// still counts as a recipe for the route, but sends nothing in that zone.
struct Recipe {
  Kind kind;
  // The requests of the second account into `zone`, naming the first account's `ids`.
  std::function<std::vector<Call>(const std::string& zone, bool own_zone, const Ids& ids)> calls;
  const char* why = "";  // for Capability and ServerWide
};

// The server and the first account's objects are built once and shared by the tests, so a test
// must leave that account's rows and files as it found them. Whatever the second account adds to
// its own zone stays for the tests after it.
class IsolationTest : public testing::Test {
 protected:
  // The order matters: the inner folder needs the outer one's id, the note needs its folder, the
  // tag and the book need the note, and the export needs the book.
  static void SetUpTestSuite() {
    s_ = new Server();
    s_->start();
    // A failed ASSERT inside start() returns from start() alone. Without this check the setup
    // would go on sending requests to a server that did not come up.
    if (testing::Test::HasFatalFailure()) return;
    Ids& a = ids_;
    const std::string m = kMarker;
    json outer = s_->a_post("/dir/create", {{"name_path", m + " outer"}});
    ASSERT_EQ(outer["code"], "ok") << outer;
    a.outer_dir = outer["body"]["dir_id"];
    json inner = s_->a_post("/dir/create", {{"name_path", m + " inner"}, {"parent_id", a.outer_dir}});
    ASSERT_EQ(inner["code"], "ok") << inner;
    a.inner_dir = inner["body"]["dir_id"];
    json other = s_->a_post("/dir/create", {{"name_path", m + " other"}});
    a.other_dir = other["body"]["dir_id"];
    // The id does not contain the marker, so a reply that merely echoes the id it was asked for
    // does not count as showing the note. The titles and texts do contain it.
    a.note = "IsoNoteOfA000001";
    ASSERT_NO_FATAL_FAILURE(s_->a_note(a.note, m + " note",
                                       {kiv_test::paragraph(m + " block one"),
                                        kiv_test::paragraph(m + " block two")},
                                       a.inner_dir));
    // A block key is the block's id, "@" and its creation time, here "IsoNoteOfA000001b0@1". The
    // note/block/post recipe sends the same id and time to aim at this very row.
    a.block_keys = {a.note + "b0@1", a.note + "b1@1"};
    a.tag = m + "Tag";
    ASSERT_EQ(s_->a_post("/tag/add", {{"tag", a.tag}, {"note_id", a.note}}).dump(), kOk);
    a.store_key = s_->a_upload("a.txt", m + " file bytes");
    // Left unspent on purpose: if it had been used, a refusal in the second zone could come from
    // that and would say nothing about zones.
    a.spare_upload = s_->upload_token(s_->a_zone(), s_->a_token());
    json book = s_->a_post("/publish/add",
                           {{"title", m + " book"},
                            {"toc", {{{"id", a.note}, {"title", m + " entry"}, {"children", json::array()}}}}});
    ASSERT_EQ(book["code"], "ok") << book;
    a.book = book["body"]["id"];
    // Exported during setup so that the folder is already there when a test takes its first
    // snapshot, and so that the stuff upload has a real export name to aim at.
    json exported = s_->a_post("/publish/export", {{"id", a.book}, {"format", "Html"}});
    ASSERT_EQ(exported["code"], "ok") << exported;
    a.export_name = exported["body"]["export_name"];
  }
  static void TearDownTestSuite() {
    delete s_;
    s_ = nullptr;
  }

  // The first account's data as the database and the folders hold it.
  static std::string snapshot() {
    // Rows are asked for the first zone alone, while the files below come from the shared document
    // folder. A book the second account adds to its own zone therefore leaves the text equal, but
    // files it leaves in that folder would not.
    std::string out = s_->zone_rows(s_->a_zone());
    for (const auto& [path, what] :
         kiv_whole::tree_snapshot(s_->doc_dir(), {"kivora-note.db", "templates"})) {
      out += path + ": " + what + "\n";
    }
    return out;
  }

  static std::map<std::string, Recipe> recipes();

  // Static because gtest makes a new fixture object for each test; a pointer so that the server is
  // built in SetUpTestSuite and not during static initialization.
  static Server* s_;
  static Ids ids_;
};

Server* IsolationTest::s_ = nullptr;
Ids IsolationTest::ids_;

// The recipes run after this function has returned, so their lambdas copy the helpers and the
// marker (`[=]`). Capturing these by reference would leave them dangling.
std::map<std::string, Recipe> IsolationTest::recipes() {
  // Without a body argument the json is null and the request body is empty; dumping it would send
  // the text "null" instead.
  auto json_call = [](std::string method, std::string target, json body = nullptr) {
    return Call{std::move(method), std::move(target), body.is_null() ? "" : body.dump()};
  };
  // Wraps a maker of a single call so that it returns the list a Recipe expects. `make` is copied
  // into the inner lambda, which outlives this one.
  auto one = [](auto make) {
    return [make](const std::string& zone, bool own, const Ids& a) {
      return std::vector<Call>{make(zone, own, a)};
    };
  };
  const std::string m = kMarker;
  std::map<std::string, Recipe> r;
  // In the second zone this may be answered "ok". What counts there is that the reply lacks the
  // marker and that the first account's rows do not change.
  r["POST dir/create"] = {Kind::Zone, [=](const std::string&, bool, const Ids& a) {
                            return std::vector<Call>{
                                json_call("POST", "/dir/create",
                                          {{"name_path", "intruder"}, {"parent_id", a.inner_dir}})};
                          }};
  r["POST dir/rename"] = {Kind::Zone, one([=](auto&, bool, const Ids& a) {
                            return json_call("POST", "/dir/rename",
                                             {{"id", a.inner_dir}, {"new_name", "renamed"}});
                          })};
  // Tried in both directions, so the first account's folder is once the thing moved and once the
  // target. Either move taking effect would change its rows and show in the snapshot.
  r["POST dir/move"] = {Kind::Zone, [=](auto&, bool, const Ids& a) {
                          return std::vector<Call>{
                              json_call("POST", "/dir/move",
                                        {{"id", a.other_dir}, {"new_parent_id", a.inner_dir}}),
                              json_call("POST", "/dir/move",
                                        {{"id", a.inner_dir}, {"new_parent_id", a.other_dir}})};
                        }};
  r["GET dir/list"] = {Kind::Zone, [=](auto&, bool, const Ids& a) {
                         return std::vector<Call>{json_call("GET", "/dir/list"),
                                                  json_call("GET", "/dir/list?id=" + a.outer_dir)};
                       }};
  r["GET dir/info"] = {Kind::Zone, one([=](auto&, bool, const Ids& a) {
                         return json_call("GET", "/dir/info?id=" + a.inner_dir);
                       })};
  r["GET tag/list"] = {Kind::Zone, one([=](auto&, bool, const Ids& a) {
                         return json_call("GET", "/tag/list?item_id=" + a.note);
                       })};
  r["POST tag/add"] = {Kind::Zone, one([=](auto&, bool, const Ids& a) {
                         return json_call("POST", "/tag/add", {{"tag", "intruder"}, {"note_id", a.note}});
                       })};
  // The tag itself contains the marker, so a reply that quotes the tag back fails the test, even
  // when it is a refusal.
  r["POST tag/remove"] = {Kind::Zone, one([=](auto&, bool, const Ids& a) {
                            return json_call("POST", "/tag/remove", {{"item_id", a.note}, {"tag", a.tag}});
                          })};
  r["POST note/block/post"] = {
      Kind::Zone, one([=](auto&, bool, const Ids& a) {
        // The first account's block keys, with other data.
        return json_call("POST", "/note/block/post",
                         {{"items",
                           {{{"id", a.note + "b0"}, {"create_at", 1}, {"category", "kivx"},
                             {"data", kiv_test::paragraph("intruder")}}}}});
      })};
  r["POST note/block/fetch"] = {Kind::Zone, one([=](auto&, bool, const Ids& a) {
                                  return json_call("POST", "/note/block/fetch", {{"keys", a.block_keys}});
                                })};
  r["POST note/post"] = {
      Kind::Zone, [=](auto&, bool, const Ids& a) {
        // Called with 1 and then 6: the first would overwrite the stored version, the second would
        // replace it as the newest.
        auto doc = [&](int64_t at) {
          return json{{"id", a.note}, {"create_at", at}, {"title", "intruder"}, {"category", "md"},
                      {"path_id", a.inner_dir}};
        };
        // The stored version again, and a newer one, of the first account's note.
        return std::vector<Call>{json_call("POST", "/note/post", {{"items", {doc(a.note_at)}}}),
                                 json_call("POST", "/note/post", {{"items", {doc(a.note_at + 5)}}})};
      }};
  r["GET note/get"] = {Kind::Zone, [=](auto&, bool, const Ids& a) {
                         return std::vector<Call>{
                             json_call("GET", "/note/get?id=" + a.note),
                             json_call("GET", "/note/get?id=" + a.note + "&ts=1&html=true")};
                       }};
  // The keyword is the marker, which the note's title holds, so a search reaching across zones
  // would find the note. A reply that repeats the keyword fails as well.
  r["GET note/list"] = {Kind::Zone, [=](auto&, bool, const Ids& a) {
                          return std::vector<Call>{json_call("GET", "/note/list"),
                                                   json_call("GET", "/note/list?path_id=" + a.inner_dir),
                                                   json_call("GET", "/note/list?keyword=" + m)};
                        }};
  r["POST file/upload/token"] = {Kind::Zone, one([=](auto&, bool, const Ids&) {
                                   return json_call("POST", "/file/upload/token");
                                 })};
  r["GET file/get"] = {Kind::Zone, one([=](auto&, bool, const Ids& a) {
                         return json_call("GET", "/file/get?key=" + a.store_key + "&thumbnail=160");
                       })};
  r["POST storage/local/upload"] = {
      Kind::Capability,
      [=](const std::string&, bool own, const Ids& a) {
        // Into the first zone with a token of the second's; into the second zone with
        // the first zone's unused token.
        json t = own ? a.spare_upload : s_->upload_token(s_->b_zone(), s_->b_token());
        // In the first zone's case the token is fetched from the running server whenever the
        // recipe is called, so `calls` needs a started server, while building the recipe map does
        // not. The third element of a part is its file name, empty for plain fields.
        return std::vector<Call>{Call{"POST", "/storage/local/upload",
                                      Server::form({{"key", t["key"], {}},
                                                    {"token", t["token"], {}},
                                                    {"file", "intruder bytes", "x.txt"}}),
                                      Server::form_type()}};
      },
      "the upload token is the credential: it must be the token of the URL's zone"};
  // As a capability route, both calls into the second zone must be refused outright; a reply that
  // merely lacks the marker is not enough.
  r["GET storage/local/file/*file"] = {
      Kind::Capability,
      [=](const std::string&, bool own, const Ids& a) {
        if (!own) return std::vector<Call>{};  // the first zone's key in its own URL is the capability
        return std::vector<Call>{json_call("GET", "/storage/local/file/" + a.store_key),
                                 json_call("GET", "/storage/local/file/" + a.store_key + "?thumbnail=160")};
      },
      "browsers load stored files without a token: the key in the first zone's URL is the "
      "capability, so only another zone's URL with that key is tried"};
  // The second zone may accept this book, since a tree is just ids and titles. What such a book
  // then shows is checked in ABookOfTheSecondAccountDoesNotShowTheFirstAccountsNotes.
  r["POST publish/add"] = {
      Kind::Zone, one([=](auto&, bool, const Ids& a) {
        return json_call("POST", "/publish/add",
                         {{"title", "intruder"},
                          {"toc", {{{"id", a.note}, {"title", "x"}, {"children", json::array()}}}}});
      })};
  r["POST publish/update"] = {Kind::Zone, one([=](auto&, bool, const Ids& a) {
                                return json_call("POST", "/publish/update?id=" + a.book,
                                                 {{"title", "intruder"}, {"state", "read"}});
                              })};
  r["GET publish/get"] = {Kind::Zone, one([=](auto&, bool, const Ids& a) {
                            return json_call("GET", "/publish/get?id=" + a.book);
                          })};
  r["GET publish/list"] = {Kind::Zone, one([=](auto&, bool, const Ids&) {
                             return json_call("GET", "/publish/list");
                           })};
  r["GET publish/state/get"] = {Kind::Zone, one([=](auto&, bool, const Ids& a) {
                                  return json_call("GET", "/publish/state/get?id=" + a.book);
                                })};
  // An export that went through would write into the shared document folder, so it would show in
  // the snapshot even if the reply gave nothing away.
  r["POST publish/export"] = {Kind::Zone, [=](auto&, bool, const Ids& a) {
                                return std::vector<Call>{
                                    json_call("POST", "/publish/export", {{"id", a.book}, {"format", "Html"}}),
                                    json_call("POST", "/publish/export",
                                              {{"id", a.book}, {"format", "Markdown"}})};
                              }};
  // Marked as a zone route although export folders belong to no zone, so the call into the first
  // zone must be refused.
  r["POST publish/export/stuff/upload"] = {
      Kind::Zone,
      [=](const std::string&, bool own, const Ids& a) {
        if (own) return std::vector<Call>{};
        return std::vector<Call>{Call{"POST", "/publish/export/stuff/upload",
                                      Server::form({{"save_name", a.export_name, {}},
                                                    {"output_path", "assets/formula/x.png", {}},
                                                    {"file", "intruder", "x.png"}}),
                                      Server::form_type()}};
      },
      "export folders are folders of the shared document folder, not of a zone; only the "
      "first zone's URL is tried"};
  r["POST publish/templates/options"] = {
      Kind::ServerWide, one([=](auto&, bool, const Ids&) { return json_call("POST", "/publish/templates/options"); }),
      "the template folders are the server's; the zone segment is not read"};
  // Sends nothing, but the entry has to stay: without it EveryZoneRouteHasARequestRecipe would
  // report the route as uncovered.
  r["POST publish/templates/export_kivora"] = {
      Kind::ServerWide, [](auto&, bool, const Ids&) { return std::vector<Call>{}; },
      "writes the server's template folder \"kivora_custom\"; the zone segment is not read"};
  return r;
}

// Compares the two sets of names in both directions, so a new route without a recipe fails, and so
// does a recipe whose route was renamed or removed.
TEST_F(IsolationTest, EveryZoneRouteHasARequestRecipe) {
  auto table = roro_vor::httpd::route_table();
  ASSERT_TRUE(table.ok()) << table.error().one_line();
  const auto r = recipes();
  std::set<std::string> routed;
  for (const auto& route : *table) {
    if (!route.path.starts_with(kZonePrefix)) continue;
    const std::string name = route.method + " " + route.path.substr(std::string(kZonePrefix).size());
    routed.insert(name);
    EXPECT_TRUE(r.count(name)) << "no isolation recipe for the zone route " << name;
  }
  for (const auto& [name, recipe] : r) EXPECT_TRUE(routed.count(name)) << "no such route: " << name;
  // There are 26 recipes. The floor keeps the test from passing on a table that shrank together
  // with the recipes.
  EXPECT_GE(routed.size(), 26u);
}

TEST_F(IsolationTest, TheSecondAccountIsRefusedOrSeesNothing) {
  const std::string before = snapshot();
  // Proves that the snapshot really holds the first account's data; two snapshots that missed it
  // would compare equal and prove nothing.
  ASSERT_NE(before.find(kMarker), std::string::npos);
  // The map is sorted by name, so the GET recipes run before the POST ones, and reads of the
  // second zone come before this test's writes to it.
  for (const auto& [name, recipe] : recipes()) {
    for (bool own_zone : {false, true}) {
      const std::string zone = own_zone ? s_->b_zone() : s_->a_zone();
      for (const Call& c : recipe.calls(zone, own_zone, ids_)) {
        SCOPED_TRACE(name + (own_zone ? " in the second zone: " : " in the first zone: ") + c.target);
        HttpResponse reply = s_->send(c.method, "/api/" + zone + c.target, c.body, s_->b_token(), c.type);
        const bool no = kiv_whole::refused(reply);
        EXPECT_TRUE(no || reply.body.find(kMarker) == std::string::npos) << reply.body;
        // In the first zone, the zone check refuses whatever the route.
        if (!own_zone && recipe.kind == Kind::Zone) {
          EXPECT_TRUE(no) << reply.status << " " << reply.body;
        }
        // Applies in both zones, unlike the check above: a key or token of one zone must not work
        // in the URL of the other.
        if (recipe.kind == Kind::Capability) {
          EXPECT_TRUE(no) << reply.status << " " << reply.body;
        }
        // Holds for refusals too, so an error message that quotes a title or tag of the first
        // account fails here.
        EXPECT_EQ(reply.body.find(kMarker), std::string::npos) << reply.body;
      }
    }
  }
  // Taken once after all the calls, so a difference does not name the request that caused it. To
  // find it, take a snapshot inside the loop.
  EXPECT_EQ(snapshot(), before);
}

// A book of the second account whose tree names the first account's note, shared and
// viewed without signing in: the page shows nothing of the note.
TEST_F(IsolationTest, ABookOfTheSecondAccountDoesNotShowTheFirstAccountsNotes) {
  auto b_post = [&](const std::string& route, const json& body) {
    return json::parse(s_->send("POST", "/api/" + s_->b_zone() + route, body.dump(), s_->b_token()).body);
  };
  const std::string before = snapshot();
  json book = b_post("/publish/add", {{"title", "borrowing"},
                                      {"toc", {{{"id", ids_.note}, {"title", "x"}, {"children", json::array()}}}}});
  // The book has to be accepted, or the pages below would have nothing to borrow. Its titles lack
  // the marker, so a marker found later can only come from the first account's stored data.
  ASSERT_EQ(book["code"], "ok") << book;
  const std::string id = book["body"]["id"];
  // Shares the book; the pages below are then requested with an empty token, as a reader without
  // an account would.
  ASSERT_EQ(b_post("/publish/update?id=" + id, {{"state", "read"}}).dump(), kOk);
  // The book's front page and the page of the borrowed note. The status is not checked: an error
  // page passes as well as a page without the note's text.
  for (const std::string& page : {"/view/" + id + "/", "/view/" + id + "/" + ids_.note + ".html"}) {
    HttpResponse viewed = s_->send("GET", page, "", "");
    EXPECT_EQ(viewed.body.find(kMarker), std::string::npos) << page << ": " << viewed.body;
  }
  json exported = b_post("/publish/export", {{"id", id}, {"format", "Markdown"}});
  // A refused export is fine too. If it succeeds, the files are read straight from the folder the
  // server names, which works because the server runs on the same machine.
  if (exported["code"] == "ok") {
    const fs::path dir = exported["body"]["save_dir"].get<std::string>();
    for (const auto& [path, what] : kiv_whole::tree_snapshot(dir)) {
      EXPECT_EQ(what.find(kMarker), std::string::npos) << path;
    }
    // The export lies in the shared document folder, so it must go before the last snapshot, or
    // its files would count as a change.
    fs::remove_all(dir);
  }
  EXPECT_EQ(snapshot(), before);
}

}  // namespace
