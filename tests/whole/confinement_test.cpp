// Path confinement: every request part that names a file or becomes a file name (stored
// files and their thumbnails, upload keys, template folders, export names, export image
// uploads, note ids as page names, git sub-folders) is tried with "..", "%2e%2e", double
// encoding, absolute paths, NUL, backslashes and links the test makes that lead out of
// the folder. Each answer is a clear refusal, no answer shows what lies outside, and the
// files outside the folders are the same afterwards.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "note-app/storage/testing/images.hpp"
#include "tests/whole/server.hpp"

using kiv_test::HttpResponse;
using kiv_whole::json;
using kiv_whole::kOk;
using kiv_whole::Server;
namespace fs = std::filesystem;

namespace {

// What the files outside the server's folders hold; no reply may show it.
constexpr const char* kOutside = "OUTSIDE-SECRET";

class ConfinementTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    s_ = new Server();
    s_->start();
    if (testing::Test::HasFatalFailure()) return;
    outside_ = s_->app().home() / "outside";
    kiv_whole::write_file(outside_ / "secret.txt", std::string(kOutside) + " text");
    kiv_whole::write_file(outside_ / "secret.png",
                          roro_vor::file_storage::testing::encoded_image(64, 48, ".png"));
    kiv_whole::write_file(outside_ / "tpl" / "index.html", std::string(kOutside) + " {{ note.title }}");
    kiv_whole::write_file(s_->doc_dir().parent_path() / "beside.txt", std::string(kOutside) + " beside");
    s_->a_note("PathNoteA0000001", "Path note", {kiv_test::paragraph("path body")});
    json book = s_->a_post("/publish/add",
                           {{"title", "Path book"},
                            {"toc", {{{"id", "PathNoteA0000001"}, {"title", "Path"}, {"children", json::array()}}}}});
    ASSERT_EQ(book["code"], "ok") << book;
    book_ = book["body"]["id"];
    ASSERT_EQ(s_->a_post("/publish/update?id=" + book_, {{"state", "read"}}).dump(), kOk);
  }
  static void TearDownTestSuite() {
    delete s_;
    s_ = nullptr;
  }

  // Everything in the test's home but the database and the folders a case is allowed to
  // add to.
  static std::map<std::string, std::string> around(const std::vector<std::string>& allowed = {}) {
    std::vector<std::string> skip = {"Documents/kivora/kivora-note.db"};
    for (const std::string& a : allowed) skip.push_back(a);
    return kiv_whole::tree_snapshot(s_->app().home(), skip);
  }

  static HttpResponse get(const std::string& path) {
    kiv_test::HttpRequest request{"GET", s_->app().base_url() + path, {}, "", false};
    request.path_as_is = true;
    return kiv_test::http(request);
  }

  // A refusal: an error status or an error envelope, without the outside bytes.
  static void expect_refused(const HttpResponse& reply, const std::string& what) {
    EXPECT_TRUE(kiv_whole::refused(reply)) << what << ": " << reply.status << " " << reply.body;
    EXPECT_EQ(reply.body.find(kOutside), std::string::npos) << what;
  }

  static std::string store_root() { return "/api/" + s_->a_zone() + "/storage/local/file/"; }

  static Server* s_;
  static fs::path outside_;
  static std::string book_;
};

Server* ConfinementTest::s_ = nullptr;
fs::path ConfinementTest::outside_;
std::string ConfinementTest::book_;

// The ways of climbing out that every text-path case is tried with, as a request path
// holds them (percent-encoded where a URL needs it).
std::vector<std::string> climbing_paths(const fs::path& outside_file) {
  const std::string abs = outside_file.string();
  std::string abs_encoded;
  for (char c : abs) abs_encoded += c == '/' ? std::string("%2F") : std::string(1, c);
  return {
      "../../../../outside/secret.txt",
      "%2e%2e/%2e%2e/%2e%2e/%2e%2e/outside/secret.txt",
      "%2E%2E%2F%2E%2E%2F%2E%2E%2F%2E%2E%2Foutside%2Fsecret.txt",
      "%252e%252e/%252e%252e/%252e%252e/%252e%252e/outside/secret.txt",
      "..%2F..%2F..%2F..%2Foutside%2Fsecret.txt",
      "..%5C..%5C..%5C..%5Coutside%5Csecret.txt",
      "/" + abs,
      abs_encoded,
      "2026/0101/secret.txt%00.png",
      "%00/../../../../outside/secret.txt",
      "..",
      "%2e%2e",
  };
}

TEST_F(ConfinementTest, StoredFilesAndThumbnails) {
  // Links the test makes inside the zone's store, leading out of it.
  const fs::path store = s_->doc_dir() / "upload" / s_->a_zone();
  fs::create_directories(store / "2026/0101");
  fs::create_symlink(outside_ / "secret.txt", store / "2026/0101/linked.txt");
  fs::create_symlink(outside_ / "secret.png", store / "2026/0101/linked.png");
  fs::create_symlink(outside_, store / "2026/away");
  const auto before = around();
  std::vector<std::string> keys = climbing_paths(outside_ / "secret.txt");
  for (const char* k : {"2026/0101/linked.txt", "2026/0101/linked.png", "2026/away/secret.txt",
                               "2026/away/secret.png"}) {
    keys.push_back(k);
  }
  for (const std::string& key : keys) {
    for (const std::string query : {"", "?thumbnail=160"}) {
      expect_refused(get(store_root() + key + query), "stored file " + key + query);
    }
  }
  EXPECT_EQ(around(), before);
  fs::remove_all(store / "2026");
}

TEST_F(ConfinementTest, UploadKeysAndFileRedirects) {
  const auto before = around({"Documents/kivora/upload"});
  for (const std::string& key : {std::string("../../../../outside/up.txt"), std::string("/tmp/up.txt"),
                                 std::string("a\\..\\..\\up.txt"), std::string("2026/0101/x\0y", 13)}) {
    // A fresh token for a key of the server's; the form names another key.
    json t = s_->upload_token(s_->a_zone(), s_->a_token());
    HttpResponse reply = s_->send("POST", "/api/" + s_->a_zone() + "/storage/local/upload",
                                  Server::form({{"key", key, {}}, {"token", t["token"], {}},
                                                {"file", "climbing upload", "up.txt"}}),
                                  "", Server::form_type());
    expect_refused(reply, "upload key " + key);
  }
  // The folder of today's keys made a link out of the store: the upload goes nowhere.
  const fs::path store = s_->doc_dir() / "upload" / s_->a_zone();
  const std::string year = json(s_->upload_token(s_->a_zone(), s_->a_token()))["key"].get<std::string>().substr(0, 4);
  fs::create_directories(store);
  fs::create_directories(outside_ / "year");
  fs::create_symlink(outside_ / "year", store / year);
  const auto linked = around({"Documents/kivora/upload"});
  json t = s_->upload_token(s_->a_zone(), s_->a_token());
  expect_refused(s_->send("POST", "/api/" + s_->a_zone() + "/storage/local/upload",
                          Server::form({{"key", t["key"], {}}, {"token", t["token"], {}},
                                        {"file", "through a link", "up.txt"}}),
                          "", Server::form_type()),
                 "upload through a linked folder");
  EXPECT_TRUE(fs::is_empty(outside_ / "year"));
  EXPECT_EQ(around({"Documents/kivora/upload"}), linked);
  fs::remove(store / year);
  fs::remove(outside_ / "year");
  EXPECT_EQ(around({"Documents/kivora/upload"}), before);
  EXPECT_FALSE(fs::exists(outside_ / "up.txt"));
  EXPECT_FALSE(fs::exists("/tmp/up.txt"));

  // The redirect of /file/get stays below the zone's store route, whatever the key.
  for (const std::string key : {"..%2F..%2F..%2F..%2Fstate%2Fping", "%2e%2e/%2e%2e/%2e%2e/x.txt",
                                 "a%5Cb%5C..%5C..%5Cc.txt0000000"}) {
    HttpResponse reply = get("/api/" + s_->a_zone() + "/file/get?key=" + key);
    const std::string location = reply.header("location");
    SCOPED_TRACE(key + " -> " + location);
    if (reply.status == 307) {
      EXPECT_NE(location.find(store_root()), std::string::npos);
      HttpResponse followed = get(location.substr(location.find("/api/")));
      expect_refused(followed, "followed " + location);
    } else {
      expect_refused(reply, "file/get " + key);
    }
  }
}

TEST_F(ConfinementTest, TemplateFoldersOfABook) {
  const fs::path templates = s_->doc_dir() / "templates";
  kiv_whole::write_file(templates / "plain" / "index.html", "PLAIN {{ note.title }}");
  fs::create_symlink(outside_ / "tpl", templates / "linked");
  fs::create_directories(templates / "inner");
  fs::create_symlink(outside_ / "tpl" / "index.html", templates / "inner" / "index.html");
  // An export that fails in the template loader has made its folder by then: those
  // folders are not compared, the rest of the tree is.
  const std::vector<std::string> exports = {"Documents/kivora/Tpl book_"};
  const auto before = around(exports);
  const std::string abs = (outside_ / "tpl").string();
  for (const std::string& value :
       {std::string(".."), std::string("../../../outside/tpl"), std::string("%2e%2e"), std::string("..%2F..%2Foutside"),
        abs, std::string("plain/../../../../outside/tpl"), std::string("plain\\..\\..\\outside"),
        std::string("pl\0ain", 6), std::string("linked"), std::string("inner")}) {
    json book = s_->a_post("/publish/add",
                           {{"title", "Tpl book"},
                            {"toc", {{{"id", "PathNoteA0000001"}, {"title", "Path"}, {"children", json::array()}}}},
                            {"config_html", {{"htmlTpl", {{{"text", "t"}, {"value", value}}}}}}});
    ASSERT_EQ(book["code"], "ok") << book;
    json reply = s_->a_post("/publish/export", {{"id", book["body"]["id"]}, {"format", "Html"}});
    EXPECT_NE(reply["code"], "ok") << value << ": " << reply;
    EXPECT_EQ(reply.dump().find(kOutside), std::string::npos) << value;
  }
  EXPECT_EQ(around(exports), before);
  fs::remove_all(templates);
}

TEST_F(ConfinementTest, ExportNamesFromBookTitles) {
  const auto before = around({"Documents/kivora/"});
  const std::string abs = (outside_ / "named").string();
  for (const std::string& title :
       {std::string("../../../outside/named"), std::string(".."), std::string("%2e%2e%2f%2e%2e%2fnamed"), abs,
        std::string("a\\..\\..\\named"), std::string("na\0med", 6), std::string("/"), std::string("./.")}) {
    json book = s_->a_post("/publish/add", {{"title", title}});
    ASSERT_EQ(book["code"], "ok") << book;
    for (const char* format : {"Html", "Markdown"}) {
      json reply = s_->a_post("/publish/export", {{"id", book["body"]["id"]}, {"format", format}});
      SCOPED_TRACE(title + " as " + format + ": " + reply.dump());
      if (reply["code"] != "ok") continue;  // a refusal keeps everything where it was
      const fs::path dir = reply["body"]["save_dir"].get<std::string>();
      EXPECT_EQ(fs::weakly_canonical(dir).parent_path(), fs::weakly_canonical(s_->doc_dir()));
      EXPECT_EQ(fs::path(reply["body"]["export_name"].get<std::string>()).filename(),
                reply["body"]["export_name"].get<std::string>());
      EXPECT_TRUE(fs::is_directory(dir));
    }
  }
  EXPECT_EQ(around({"Documents/kivora/"}), before);
  EXPECT_FALSE(fs::exists(outside_ / "named"));
}

TEST_F(ConfinementTest, ExportImageUploads) {
  json reply = s_->a_post("/publish/export", {{"id", book_}, {"format", "Html"}});
  ASSERT_EQ(reply["code"], "ok") << reply;
  const std::string name = reply["body"]["export_name"];
  const fs::path dir = s_->doc_dir() / name;
  fs::create_symlink(outside_, dir / "away");
  fs::create_symlink(outside_, s_->doc_dir() / "linked_export");
  const std::string png = roro_vor::file_storage::testing::encoded_image(8, 8, ".png");
  const auto before = around();
  struct Case {
    std::string save_name;
    std::string output_path;
  };
  const std::string abs = (outside_ / "x.png").string();
  const std::vector<Case> cases = {
      {name, "../../outside/x.png"},
      {name, "..\\..\\outside\\x.png"},
      {name, abs},
      {name, std::string("assets/x\0.png", 13)},
      {name, "away/x.png"},
      {name, "away"},
      {"linked_export", "x.png"},
      {"%2e%2e", "x.png"},
      {"..", "outside/x.png"},
      {"../outside", "x.png"},
      {(outside_).string(), "x.png"},
      {name + "\\..", "x.png"},
      {std::string("a\0b", 3), "x.png"},
  };
  for (const Case& c : cases) {
    json got = json::parse(s_->send("POST", "/api/" + s_->a_zone() + "/publish/export/stuff/upload",
                                    Server::form({{"save_name", c.save_name, {}},
                                                  {"output_path", c.output_path, {}},
                                                  {"file", png, "x.png"}}),
                                    s_->a_token(), Server::form_type())
                               .body);
    EXPECT_EQ(got["code"], "E500") << c.save_name << " / " << c.output_path << ": " << got;
  }
  EXPECT_EQ(around(), before);
  EXPECT_FALSE(fs::exists(outside_ / "x.png"));
  // Percent signs are no escapes in a form field: such a name stays a name inside.
  for (const std::string target : {"%2e%2e/%2e%2e/x.png", "%252e%252e/x.png"}) {
    json got = json::parse(s_->send("POST", "/api/" + s_->a_zone() + "/publish/export/stuff/upload",
                                    Server::form({{"save_name", name, {}},
                                                  {"output_path", target, {}},
                                                  {"file", png, "x.png"}}),
                                    s_->a_token(), Server::form_type())
                               .body);
    EXPECT_EQ(got.dump(), kOk) << target;
    EXPECT_TRUE(fs::is_regular_file(dir / target)) << target;
  }
  fs::remove(s_->doc_dir() / "linked_export");
}

TEST_F(ConfinementTest, PageNamesOfABook) {
  const std::string view = "/view/" + book_ + "/";
  ASSERT_EQ(get(view).status, 200);
  for (const std::string section :
       {"..%2F..%2F..%2Fbeside.html", "%2e%2e.html", "%252e%252e.html", "..", "%2e%2e",
        "a%5C..%5Cb.html", "PathNoteA0000001%00.html", "%2Fetc%2Fpasswd", "PathNoteA0000001.html%2F..%2F..%2Fx"}) {
    expect_refused(get(view + section), "page " + section);
  }
  // Tree entries whose ids climb: pages are named by note ids, and none is written out.
  const auto before = around({"Documents/kivora/"});
  json toc = json::array();
  for (const std::string id : {"../../../outside/page", "..\\..\\page", "/tmp/kiv-page", "%2e%2e%2fpage"}) {
    toc.push_back({{"id", id}, {"title", "climbing"}, {"children", json::array()}});
  }
  json book = s_->a_post("/publish/add", {{"title", "Climbing tree"}, {"toc", toc}});
  ASSERT_EQ(book["code"], "ok") << book;
  for (const char* format : {"Html", "Markdown"}) {
    json reply = s_->a_post("/publish/export", {{"id", book["body"]["id"]}, {"format", format}});
    SCOPED_TRACE(std::string(format) + ": " + reply.dump());
    if (reply["code"] == "ok") {
      const fs::path dir = reply["body"]["save_dir"].get<std::string>();
      for (const auto& [path, what] : kiv_whole::tree_snapshot(dir)) {
        EXPECT_EQ(path.find(".."), std::string::npos) << path;
      }
    }
  }
  EXPECT_EQ(around({"Documents/kivora/"}), before);
  EXPECT_FALSE(fs::exists("/tmp/kiv-page"));
  EXPECT_FALSE(fs::exists("/tmp/kiv-page.html"));
}

// The static routes and the front end's fallback serve files built into the program:
// a climbing path finds nothing on disk, whatever it gets instead.
TEST_F(ConfinementTest, BuiltInFiles) {
  for (const std::string prefix : {"/static/be/", "/static/assets/", "/"}) {
    for (const std::string& path : climbing_paths(outside_ / "secret.txt")) {
      HttpResponse reply = get(prefix + path);
      EXPECT_LT(reply.status, 500) << prefix << path;
      EXPECT_EQ(reply.body.find(kOutside), std::string::npos) << prefix << path;
    }
  }
}

TEST_F(ConfinementTest, GitSubFolders) {
  const auto before = around({"Documents/kivora/"});
  for (const std::string& sub :
       {std::string(".."), std::string("../../outside"), std::string("a/../../b"), std::string("/abs"),
        std::string("a\\b"), std::string("a\0b", 3), std::string("./a"), std::string("a//b")}) {
    json book = s_->a_post("/publish/add",
                           {{"title", "Git book"},
                            {"config_html",
                             {{"pushGit", {"git"}},
                              {"gitRepos", "ssh://git@127.0.0.1:9/repo.git"},
                              {"reposSubDir", sub},
                              {"gitKey", "-----BEGIN OPENSSH PRIVATE KEY-----\nx\n-----END OPENSSH PRIVATE KEY-----"}}}});
    ASSERT_EQ(book["code"], "ok") << book;
    json reply = s_->a_post("/publish/export", {{"id", book["body"]["id"]}, {"format", "Html"}});
    EXPECT_EQ(reply["code"], "E500") << sub << ": " << reply;
    EXPECT_TRUE(reply["message"].get<std::string>().starts_with("invalid repos sub dir: ")) << reply;
  }
  EXPECT_EQ(around({"Documents/kivora/"}), before);
}

}  // namespace
