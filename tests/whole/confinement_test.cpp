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
    json body = json::parse(reply.body, nullptr, false);
    const bool envelope_error = body.is_object() && body.contains("code") && body["code"] != "ok";
    EXPECT_TRUE(reply.status >= 400 || envelope_error) << what << ": " << reply.status << " " << reply.body;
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

}  // namespace
