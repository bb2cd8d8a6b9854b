// The file store against the real server: upload tokens, uploads into a real SQLite
// database and document folder, stored files and thumbnails served back.
#include <gtest/gtest.h>

#include <vips/vips8>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/utf8.hpp"
#include "base/utils.hpp"
#include "db/database.hpp"
#include "migration/migrator.hpp"
#include "note-app/storage/testing/images.hpp"
#include "note-entity/entity/file.hpp"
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

namespace f = zeva_dizadu::entity::file;
using roro_vor::file_storage::testing::encoded_image;
using roro_vor::file_storage::testing::png_claiming_60000;


// The dimensions come from the encoded bytes, so a test can check a thumbnail without trusting its
// name. libvips reads from the caller's buffer without copying it, which is fine here because the
// image is gone before `bytes` is. Undecodable bytes throw and fail the test.
std::pair<int, int> size_of(const std::string& bytes) {
  vips::VImage img = vips::VImage::new_from_buffer(bytes.data(), bytes.size(), "");
  return {img.width(), img.height()};
}


using Part = kiv_test::FormPart;

// Used both to build the body and to announce it in the Content-Type header; if the two differed
// the server could not split the parts. No part's content may contain it.
constexpr const char* kBoundary = "kivBoundary7MA4YWxk";

std::string form_body(const std::vector<Part>& parts) {
  return kiv_test::multipart_body(parts, kBoundary);
}


// gtest builds a new fixture for each test, so every test has its own home folder, database,
// server process and zone, and the row and file counts start from zero.
class StorageTest : public testing::Test {
 protected:
  // The order matters: the database is migrated before the server opens it, `base_url()` needs the
  // port found by `start_httpd`, and listing the zones needs the bearer token. A failed ASSERT
  // here makes gtest skip the test body.
  void SetUp() override {
    // The server is started with HOME set to `app_.home()`, so this must be the folder it derives
    // from HOME; otherwise the test would look at another database than the server's.
    doc_dir_ = app_.home() / "Documents/kivora";
    fs::create_directories(doc_dir_);
    // `mode=rwc` lets SQLite create the database file, which does not exist yet in a fresh home.
    auto db = migration::connect_and_migrate("sqlite://" + (doc_dir_ / "kivora-note.db").string() +
                                             "?mode=rwc");
    ASSERT_TRUE(db.ok()) << db.error().one_line();
    db_.emplace(std::move(db).value());
    ASSERT_TRUE(app_.start_httpd()) << app_.server_out() << app_.server_err();
    bearer_ = "Authorization: Bearer " + json::parse(post("/api/user/client/anonymous", ""))["body"]["token"]
                                             .get<std::string>();
    json zones = json::parse(get("/api/zone/list", {bearer_}).body);
    zone_ = zones["body"]["zones"][0]["id"].get<std::string>();
  }

  // The path is appended as it is, with no escaping, so a test can send its own percent sequences.
  HttpResponse get(const std::string& path, const std::vector<std::string>& headers = {}) {
    return http(HttpRequest{"GET", app_.base_url() + path, headers, "", false});
  }
  std::string post(const std::string& path, const std::string& body,
                   const std::vector<std::string>& headers = {}) {
    return http(HttpRequest{"POST", app_.base_url() + path, headers, body, false}).body;
  }
  // Returns the reply's body, whose `key` and `token` go into the upload form. EXPECT is used
  // because gtest's ASSERT macros work only in functions returning void.
  json new_token() {
    json reply = json::parse(post("/api/" + zone_ + "/file/upload/token", "", {bearer_}));
    EXPECT_EQ(reply["code"], "ok") << reply.dump();
    return reply["body"];
  }
  // An empty `zone` means the fixture's own zone. No bearer header is sent: the upload is
  // authorised by the token part of the form. A reply that is not JSON throws in the parse and
  // fails the test.
  json upload(const std::vector<Part>& parts, const std::string& zone = {}, bool http2 = false) {
    std::string url =
        app_.base_url() + "/api/" + (zone.empty() ? zone_ : zone) + "/storage/local/upload";
    std::string reply =
        http(HttpRequest{"POST",
                         url,
                         {std::string("Content-Type: multipart/form-data; boundary=") + kBoundary},
                         form_body(parts),
                         http2})
            .body;
    return json::parse(reply);
  }
  // A default `token` is JSON null and makes the helper fetch a new one. Tests pass their own when
  // they must know the key beforehand or use the same token twice.
  json upload_file(const std::string& name, const std::string& bytes, json token = {}) {
    if (token.is_null()) token = new_token();
    return upload({{"key", token["key"]}, {"token", token["token"]}, {"file", bytes, name}});
  }
  // `query` carries its own leading "?", and `key_path` is sent unescaped.
  HttpResponse stored(const std::string& key_path, const std::string& query = "") {
    return get("/api/" + zone_ + "/storage/local/file/" + key_path + query);
  }
  // Counts through the test's own connection, so it sees what the server has committed.
  size_t file_rows() { return db_->query(db::Select(f::Entity{})).value().size(); }
  // Counts regular files below the upload folder in all zones. The folder may not exist before the
  // first upload, and iterating a missing folder would throw.
  size_t stored_files() {
    fs::path dir = doc_dir_ / "upload";
    if (!fs::exists(dir)) return 0;
    size_t n = 0;
    for (const auto& e : fs::recursive_directory_iterator(dir)) n += e.is_regular_file() ? 1u : 0u;
    return n;
  }
  // Rebuilds the server's thumbnail layout: three nested folders named by the first one, two and
  // three characters of the key's digest. A digest starting "12a" gives 1/12/12a/12a…-p320.PNG for
  // a ".PNG" key. The digest is used as `sha256` returns it, without the lower-casing of the
  // content hash checks.
  fs::path thumbnail_path(const std::string& store_key, const std::string& name) {
    std::string h = base::utils::sha256(store_key);
    return doc_dir_ / "support/thumbnail" / h.substr(0, 1) / h.substr(0, 2) / h.substr(0, 3) /
           (h + "-" + name + base::utils::file_ext(store_key));
  }

  // Declared first and so destroyed last: the database connection is closed before `app_` kills
  // the server and removes the folder that holds the database.
  AppProcess app_;
  fs::path doc_dir_;
  std::optional<db::Database> db_;
  std::string bearer_;
  std::string zone_;
};

TEST_F(StorageTest, TokenReply) {
  json a = new_token();
  json b = new_token();
  EXPECT_NE(a["key"], b["key"]);
  EXPECT_NE(a["token"], b["token"]);
  EXPECT_EQ(a["key"].get<std::string>().size(), 26u);
  EXPECT_EQ(a["token"].get<std::string>().size(), 136u);
  EXPECT_EQ(a["upload_url"], app_.base_url() + "/api/" + zone_ + "/storage/local/upload");
  // The same request without the bearer header.
  EXPECT_EQ(json::parse(post("/api/" + zone_ + "/file/upload/token", ""))["message"], "Missing token");
  // Compares the whole reply, so an additional field in the error envelope would fail too.
  EXPECT_EQ(json::parse(post("/api/AAAAAAAAAAAAAAAA/file/upload/token", "", {bearer_})),
            json::parse(R"({"code":"E500","message":"not found zone: AAAAAAAAAAAAAAAA"})"));
}

TEST_F(StorageTest, PngRoundTripAndThumbnails) {
  // The 2:1 shape makes the expected thumbnail sizes easy to derive: the height is half the width.
  const std::string png = encoded_image(100, 50, ".png");
  json token = new_token();
  json reply = upload_file("photo.PNG", png, token);
  ASSERT_EQ(reply["code"], "ok") << reply.dump();
  // The store key is the token's key plus the extension in the case it was uploaded with, while
  // the MIME type is still found for ".PNG".
  const std::string key = token["key"].get<std::string>() + ".PNG";
  json body = reply["body"];
  EXPECT_EQ(body["store_key"], key);
  EXPECT_EQ(body["hash"], base::ascii_lower(base::utils::sha256(png)));
  EXPECT_EQ(body["size"], png.size());
  EXPECT_EQ(body["name"], "photo.PNG");
  EXPECT_EQ(body["ext"], ".PNG");
  EXPECT_EQ(body["mime"], "image/png");
  EXPECT_EQ(body["width"], 100);
  EXPECT_EQ(body["height"], 50);
  EXPECT_EQ(body["access_url"],
            app_.base_url() + "/api/" + zone_ + "/storage/local/file/" + key + "?thumbnail=p1280");
  // The reply alone would not prove that anything was saved, so the row is read back from the
  // database.
  auto rows = db_->query(db::Select(f::Entity{})).value();
  ASSERT_EQ(rows.size(), 1u);
  auto row = f::Model::from_row(rows[0]).value();
  EXPECT_EQ(row.zone_id, zone_);
  EXPECT_EQ(row.store_key, key);
  EXPECT_EQ(row.hash, body["hash"]);
  EXPECT_EQ(row.width, 100u);
  EXPECT_EQ(row.mime, "image/png");

  HttpResponse plain = stored(key);
  EXPECT_EQ(plain.status, 200);
  EXPECT_EQ(plain.body, png);
  EXPECT_EQ(plain.header("content-type"), "image/png");
  EXPECT_EQ(plain.header("x-content-type-options"), "nosniff");
  // An image gets no policy header, unlike the SVG and HTML files in `ActiveTypesAreSandboxed`.
  EXPECT_EQ(plain.header("content-security-policy"), "");

  struct Case {
    std::string query;
    std::string name;
    std::pair<int, int> size;
  };
  // A requested width falls to the nearest step not above it: p500 gives p320 and p1300 gives
  // p1280. An empty or unreadable value gives p160. Small images are enlarged: 100x50 at p320 is
  // scaled by 3.2 to 320x160.
  for (const Case& c : std::vector<Case>{{"?thumbnail=p500", "p320", {320, 160}},
                                         {"?thumbnail=p160", "p160", {160, 80}},
                                         {"?thumbnail=", "p160", {160, 80}},
                                         {"?thumbnail=abc", "p160", {160, 80}},
                                         {"?thumbnail=p1300", "p1280", {1280, 640}}}) {
    HttpResponse thumb = stored(key, c.query);
    ASSERT_EQ(thumb.status, 200) << c.query << thumb.body;
    EXPECT_EQ(thumb.header("content-type"), "image/png") << c.query;
    EXPECT_EQ(size_of(thumb.body), c.size) << c.query;
    // The file is named by the chosen step, not by the request, so p500 and p320 share one file on
    // disk.
    fs::path at = thumbnail_path(key, c.name);
    ASSERT_TRUE(fs::is_regular_file(at)) << at;
  }
  // A present thumbnail is served as it lies on disk, never made again.
  std::ofstream(thumbnail_path(key, "p320"), std::ios::binary | std::ios::trunc) << "kept";
  // "kept" is not an image, so getting it back shows that the server neither decoded nor rebuilt
  // the file.
  EXPECT_EQ(stored(key, "?thumbnail=p320").body, "kept");
  // No temporary thumbnail is left beside the finished ones.
  for (const auto& e : fs::recursive_directory_iterator(doc_dir_ / "support/thumbnail")) {
    if (e.is_regular_file()) {
      EXPECT_NE(e.path().filename().string().front(), '.') << e.path();
    }
  }
}

// On upload the MIME type and size come from the content; on serving, the type comes from the
// extension. A JPEG named .txt makes the two disagree.
TEST_F(StorageTest, JpegNamedTxtAndOtherNames) {
  const std::string jpeg = encoded_image(64, 48, ".jpg");
  json reply = upload_file("picture.txt", jpeg);
  ASSERT_EQ(reply["code"], "ok") << reply.dump();
  EXPECT_EQ(reply["body"]["ext"], ".txt");
  EXPECT_EQ(reply["body"]["mime"], "image/jpeg");
  EXPECT_EQ(reply["body"]["width"], 64);
  EXPECT_EQ(reply["body"]["height"], 48);
  HttpResponse served = stored(reply["body"]["store_key"].get<std::string>(), "?thumbnail=p160");
  // Served by its extension's type; not an image by name, so no thumbnail.
  EXPECT_EQ(served.header("content-type"), "text/plain");
  EXPECT_EQ(served.body, jpeg);

  // An empty file without an extension is accepted: its store key is just the 26 characters of the
  // token's key, and its hash is that of zero bytes.
  json empty = upload_file("README", "");
  ASSERT_EQ(empty["code"], "ok") << empty.dump();
  EXPECT_EQ(empty["body"]["ext"], "");
  EXPECT_EQ(empty["body"]["mime"], "");
  EXPECT_EQ(empty["body"]["size"], 0);
  EXPECT_EQ(empty["body"]["hash"], base::ascii_lower(base::utils::sha256("")));
  EXPECT_EQ(empty["body"]["store_key"].get<std::string>().size(), 26u);

  // A name whose extension holds "#": the URL encodes it, and names this file.
  json odd = upload_file("a.b#c", "odd bytes");
  ASSERT_EQ(odd["code"], "ok") << odd.dump();
  std::string url = odd["body"]["access_url"];
  EXPECT_NE(url.find(".b%23c?thumbnail=p1280"), std::string::npos) << url;
  // `access_url` is absolute, so it is fetched directly rather than through `get`. Cutting it at
  // "?" drops the thumbnail request.
  EXPECT_EQ(http(HttpRequest{"GET", url.substr(0, url.find('?')), {}, "", false}).body, "odd bytes");

  json header = upload_file("x.h", "#define X 1\n");
  // `rfind(text, 0) == 0` means "starts with"; the rest of the message is left open.
  EXPECT_EQ(header["message"].get<std::string>().rfind("fetch image size failed", 0), 0u)
      << header.dump();
  // Four uploads but three rows: the refused x.h must not leave one.
  EXPECT_EQ(file_rows(), 3u);
}

// Each case spoils one thing in an otherwise complete upload and expects its own message. The
// final counts cover all of them together, so a row or file left by a single refusal fails the
// test.
TEST_F(StorageTest, RefusedUploadsLeaveNothing) {
  json t = new_token();
  json other = new_token();
  const std::string key = t["key"];
  const std::string token = t["token"];
  // An empty `zone` sends the case to the fixture's own zone, as in `upload`.
  struct Case {
    std::string name;
    std::vector<Part> parts;
    std::string zone;
    std::string message;
  };
  // The cases share one token, which no successful upload has used. The oversized note has 1048577
  // bytes, one more than the limit named in its message, yet the whole body stays below 2 MiB, so
  // it is the part limit that answers.
  const std::vector<Case> cases = {
      {"no file part", {{"key", key}, {"token", token}}, "", "not file uploaded"},
      {"no text part", {{"file", "x", "a.png"}}, "", "invalid parameters"},
      {"no token", {{"key", key}, {"file", "x", "a.png"}}, "",
       "deserialize form data failed: missing field `token`"},
      {"another key", {{"key", other["key"]}, {"token", token}, {"file", "x", "a.png"}}, "",
       "invalid token signature"},
      {"another zone", {{"key", key}, {"token", token}, {"file", "x", "a.png"}}, "AAAAAAAAAAAAAAAA",
       "invalid upload token"},
      {"a two-part token", {{"key", key}, {"token", "kivora:abc"}, {"file", "x", "a.png"}}, "",
       "invalid upload token"},
      {"a text part over 1 MiB",
       {{"key", key}, {"token", token}, {"note", std::string(1048577, 'n')}, {"file", "x", "a"}}, "",
       "Field note larger than 1048576 bytes"},
  };
  for (const Case& c : cases) {
    json reply = upload(c.parts, c.zone);
    EXPECT_EQ(reply["code"], "E500") << c.name;
    EXPECT_EQ(reply["message"], c.message) << c.name;
  }
  // A body past 2 MiB fails while it is read.
  json big = upload({{"key", key}, {"token", token}, {"file", std::string(2200000, 'b'), "big.bin"}});
  EXPECT_EQ(big["code"], "E500") << big.dump();
  // Not multipart: refused before anything is read.
  HttpResponse plain = http(HttpRequest{"POST", app_.base_url() + "/api/" + zone_ + "/storage/local/upload",
                                        {"Content-Type: application/json"}, "{}", false});
  // Here the HTTP status itself is the refusal, whereas the cases above are told by the code in
  // the JSON body.
  EXPECT_EQ(plain.status, 400);
  EXPECT_EQ(upload({{"file", "x", "a"}}, "bad!")["code"], "E400");
  // Both sides are counted, since a refusal could leave a row without a file or a file without a
  // row.
  EXPECT_EQ(file_rows(), 0u);
  EXPECT_EQ(stored_files(), 0u);
}

TEST_F(StorageTest, AFileThatFillsTheBodyLimitIsStoredWholeOverBothProtocols) {
  // HTTP/1.1 and HTTP/2 deliver a body differently, so the limit is tried at its exact edge over
  // both.
  for (bool http2 : {false, true}) {
    json t = new_token();
    // The same form with an empty file measures the framing: boundaries, part headers, key and
    // token. Filling the remainder makes the body exactly 2 MiB.
    const std::vector<Part> empty_file = {
        {"key", t["key"]}, {"token", t["token"]}, {"file", "", "big.bin"}};
    std::string file(2 * 1024 * 1024 - form_body(empty_file).size(), '\0');
    for (size_t i = 0; i < file.size(); ++i) {
      // 131 * i repeats every 256 bytes, so alone it would make all 64 KiB blocks alike. The
      // second term grows by one every 65521 bytes: byte 0 is 0 but byte 65536 is 1. Lost or
      // swapped blocks therefore change the content.
      file[i] = static_cast<char>((i * 131 + i / 65521) & 0xff);
    }
    json reply =
        upload({{"key", t["key"]}, {"token", t["token"]}, {"file", file, "big.bin"}}, {}, http2);
    // The dump is cut to keep a failure message readable.
    ASSERT_EQ(reply["code"], "ok") << http2 << ": " << reply.dump().substr(0, 300);
    EXPECT_EQ(reply["body"]["size"], file.size());
    EXPECT_EQ(reply["body"]["hash"], base::ascii_lower(base::utils::sha256(file)));
    EXPECT_EQ(stored(reply["body"]["store_key"].get<std::string>()).body, file);
    // One byte more is past the limit.
    json over_t = new_token();
    json over = upload(
        {{"key", over_t["key"]}, {"token", over_t["token"]}, {"file", file + "x", "big.bin"}}, {},
        http2);
    EXPECT_EQ(over["message"], "length limit exceeded") << http2;
  }
  // One file per protocol; the two oversized uploads add nothing.
  EXPECT_EQ(file_rows(), 2u);
  EXPECT_EQ(stored_files(), 2u);
}

// The same key and extension lead to the same store path, so the second upload meets the first
// one's file and must not overwrite it.
TEST_F(StorageTest, RepeatedUploadIsRefused) {
  json t = new_token();
  json first = upload_file("a.txt", "first", t);
  ASSERT_EQ(first["code"], "ok");
  json again = upload_file("a.txt", "second", t);
  EXPECT_EQ(again["code"], "E500");
  std::string message = again["message"];
  // Only the start and end of the message are compared, because the path between them lies in a
  // random temporary folder.
  EXPECT_EQ(message.rfind("move uploaded file failed: Path ", 0), 0u) << message;
  EXPECT_TRUE(message.ends_with("\" exists")) << message;
  EXPECT_EQ(file_rows(), 1u);
  EXPECT_EQ(stored(first["body"]["store_key"]).body, "first");
}

TEST_F(StorageTest, ServedPathsStayInTheZoneFolder) {
  // Files beside the zone's folder that a traversal would reach.
  std::ofstream(doc_dir_ / "upload" / "secret.txt") << "secret";
  // Files of a zone lie in upload/<zone>, so "../../kivora-note.db" would reach the database and
  // "../secret.txt" the file beside the zone. The slashes and dots are percent-encoded, so the
  // server meets them after decoding. The last two try an absolute path and an embedded zero byte.
  for (std::string path : {"..%2F..%2Fkivora-note.db", "%2E%2E/secret.txt", "a/%2e%2e/%2e%2e/secret.txt",
                           "%2F%2Fetc%2Fpasswd", "x%00.png"}) {
    HttpResponse r = stored(path);
    // A 500 with this message shows the key itself was refused; a 404 would only mean that nothing
    // was found there.
    EXPECT_EQ(r.status, 500) << path;
    EXPECT_NE(r.body.find("invalid file store_key"), std::string::npos) << path << r.body;
  }
  // A well-formed key that names nothing, or names a folder, is a plain 404.
  HttpResponse missing = stored("2024/0101/nothing.png");
  EXPECT_EQ(missing.status, 404);
  fs::create_directories(doc_dir_ / "upload" / zone_ / "folder");
  EXPECT_EQ(stored("folder").status, 404);
  EXPECT_EQ(get("/api/bad!/storage/local/file/x").status, 200);  // the E400 envelope
}

TEST_F(StorageTest, DecompressionBombIsRefused) {
  const std::string png = png_claiming_60000(encoded_image(1, 1, ".png"));
  json reply = upload_file("bomb.png", png);
  // The upload succeeds because it needs just the claimed size, not the pixels; the refusal comes
  // when a thumbnail would have to decode 3.6 billion of them.
  ASSERT_EQ(reply["code"], "ok") << reply.dump();
  EXPECT_EQ(reply["body"]["width"], 60000);
  HttpResponse thumb = stored(reply["body"]["store_key"], "?thumbnail=p320");
  EXPECT_EQ(thumb.status, 500);
  EXPECT_NE(thumb.body.find("decode image failed: image of 60000x60000 pixels exceeds"),
            std::string::npos) << thumb.body;
  // The failed attempt must not leave a file, since a present thumbnail is served without being
  // made again.
  EXPECT_FALSE(fs::exists(thumbnail_path(reply["body"]["store_key"], "p320")));
  // The server still answers after the refusal.
  EXPECT_EQ(get("/state/ping").body, "PONG");
}

TEST_F(StorageTest, ActiveTypesAreSandboxed) {
  // The script stays in the served bytes; what keeps a browser from running it is the "sandbox"
  // policy, which disables scripts unless they are allowed explicitly.
  const std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\"><script>alert(1)</script></svg>";
  for (const std::string& name : {std::string("x.svg"), std::string("x.html")}) {
    json reply = upload_file(name, svg);
    ASSERT_EQ(reply["code"], "ok") << reply.dump();
    HttpResponse served = stored(reply["body"]["store_key"]);
    EXPECT_EQ(served.header("content-security-policy"), "sandbox") << name;
    EXPECT_EQ(served.header("x-content-type-options"), "nosniff") << name;
    EXPECT_EQ(served.body, svg);
    // SVG is treated as an image by name, so a thumbnail is attempted and fails instead of the
    // source being returned.
    if (name == "x.svg") {
      EXPECT_EQ(served.header("content-type"), "image/svg+xml");
      HttpResponse thumb = stored(reply["body"]["store_key"], "?thumbnail=p160");
      EXPECT_EQ(thumb.status, 500);
    }
  }
}

TEST_F(StorageTest, FileGetRedirects) {
  const std::string base = "/api/" + zone_ + "/file/get?key=";
  const std::string target = app_.base_url() + "/api/" + zone_ + "/storage/local/file/";
  HttpResponse r = get(base + "0123456789abcdef", {bearer_});
  EXPECT_EQ(r.status, 307);
  // Without a thumbnail parameter the "?" remains at the end of the target.
  EXPECT_EQ(r.header("location"), target + "0123456789abcdef?");
  // The key names no stored file: the target answers with the 404 page.
  EXPECT_EQ(get(r.header("location").substr(app_.base_url().size())).status, 404);
  // Widths snap down as for stored files: p9999 ends at p1280, the largest step, and p1000 at
  // p960.
  EXPECT_EQ(get(base + "0123456789abcdef&thumbnail=p9999", {bearer_}).header("location"),
            target + "0123456789abcdef?thumbnail=p1280");
  EXPECT_EQ(get(base + "0123456789abcdef&thumbnail=p1000", {bearer_}).header("location"),
            target + "0123456789abcdef?thumbnail=p960");
  // 15 characters, one fewer than the key accepted above.
  json short_key = json::parse(get(base + "0123456789abcde", {bearer_}).body);
  EXPECT_EQ(short_key["code"], "E400");
  EXPECT_EQ(json::parse(get(base + "0123456789abcdef").body)["code"], "E401");
  EXPECT_EQ(json::parse(get("/api/AAAAAAAAAAAAAAAA/file/get?key=0123456789abcdef", {bearer_}).body),
            json::parse(R"({"code":"E500","message":"not found zone: AAAAAAAAAAAAAAAA"})"));
}

}  // namespace
