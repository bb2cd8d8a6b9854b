// The export of a book over HTTP against the real server and a real SQLite file: the
// static site and the Markdown folder it writes, the user template folder, the settings
// errors, the refusals that keep every write inside the export folder, git publishing
// into a bare repository behind a real sshd, and the image upload into an export.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/utils.hpp"
#include "db/database.hpp"
#include "migration/migrator.hpp"
#include "note-app/storage/testing/images.hpp"
#include "note-entity/entity/publish.hpp"
#include "tests/support/app_process.hpp"
#include "tests/support/http_client.hpp"
#include "tests/support/note_forms.hpp"
#include "tests/support/ssh_rig.hpp"

namespace fs = std::filesystem;
using kiv_test::AppProcess;
using kiv_test::http;
using kiv_test::HttpRequest;
using kiv_test::HttpResponse;
using kiv_test::read_file;
using nlohmann::json;

namespace {

namespace p = zeva_dizadu::entity::publish;
// Compared with the raw text of a reply in most places, so spacing and extra members count as
// well.
constexpr std::string_view kOk = R"({"code":"ok"})";
// form_body writes this boundary between the parts, and the upload helpers repeat it in the
// Content-Type header. The two must match, or the server cannot split the form.
constexpr const char* kBoundary = "kivExportBoundary42";

// Creates the missing parent folders first, as an ofstream does not. Binary mode keeps the bytes
// as given.
void write_file(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

using Part = kiv_test::FormPart;

std::string form_body(const std::vector<Part>& parts) {
  return kiv_test::multipart_body(parts, kBoundary);
}

using kiv_test::note_link;

// A 16-character note id: `prefix` and `n` in ten digits.
std::string fmt_id(const std::string& prefix, int n) {
  // n must not be negative. The largest int has ten digits, so the padding length cannot drop
  // below zero: 37 after "ExpPar" gives "ExpPar0000000037", six characters and ten digits.
  std::string digits = std::to_string(n);
  return prefix + std::string(10 - digits.size(), '0') + digits;
}
using kiv_test::paragraph;
// One node of a book's tree. The title here belongs to the tree entry and may differ from the
// note's own, as "Alpha" does from "Alpha page"; the tests use that difference to tell which of
// the two a page or file name was made from.
json entry(const std::string& id, const std::string& title, json children = json::array()) {
  return json{{"id", id}, {"title", title}, {"children", std::move(children)}};
}

// One server, database and signed-in user serve the whole suite, held in static members. Tests
// leave their books, notes and folders behind, so a new test needs note ids and template folder
// names of its own and must not expect an empty document folder.
class ExportTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    app_ = new AppProcess();
    doc_dir_ = app_->home() / "Documents/kivora";
    fs::create_directories(doc_dir_);
    auto db = migration::connect_and_migrate("sqlite://" + (doc_dir_ / "kivora-note.db").string() +
                                             "?mode=rwc");
    ASSERT_TRUE(db.ok()) << db.error().one_line();
    db_ = new db::Database(std::move(db).value());
    // The environment has to be set before start_httpd for the server process to get it.
    // LeakSanitizer reads its suppression file from this variable.
    app_->set_env("LSAN_OPTIONS", std::string("suppressions=") + KIV_GIT_LSAN_SUPP);
    // Without a usable sshd rig_ stays null. The other tests still run and the git test skips
    // itself.
    if (!kiv_test::SshRig::unavailable()) {
      rig_ = new kiv_test::SshRig();
      // The server checks the rig's host key and signs its commits as the rig's user.
      fs::create_directories(app_->home() / ".ssh");
      fs::copy_file(rig_->home() / ".ssh/known_hosts", app_->home() / ".ssh/known_hosts",
                    fs::copy_options::overwrite_existing);
      fs::copy_file(rig_->home() / ".gitconfig", app_->home() / ".gitconfig",
                    fs::copy_options::overwrite_existing);
    }
    ASSERT_TRUE(app_->start_httpd()) << app_->server_out() << app_->server_err();
    // The order matters from here on: zone_of needs the token, post() needs both token_ and zone_,
    // and the first note needs the key of the uploaded image.
    token_ = sign_in();
    zone_ = zone_of(token_);

    image_key_ = upload_image();
    // This note carries one of each thing an export must handle: text, a link to a note outside
    // the tree, a formula and a scaled image. The later tests look for them one by one.
    put_note("ExpNoteA00000001", "Alpha page",
             {paragraph("alpha body"),
              note_link("ExpNoteX00000001"),
              {{"type", "kivora-katex"}, {"attrs", {{"expr", "e^{i\\pi}+1=0"}}}},
              {{"type", "kivora-image"},
               {"attrs", {{"storekey", image_key_}, {"rw", 64}, {"rh", 48}, {"scale", 0.5}}}}});
    put_note("ExpNoteB00000001", "Beta page", {paragraph("beta body")});
    put_note("ExpNoteC00000001", "Gamma page", {paragraph("gamma body")});
    put_note("ExpNoteX00000001", "Linked page", {paragraph("linked body")});
    // Read in order the tree gives Alpha, Beta, Gamma. Alpha therefore becomes index.html, its
    // next page is Beta, and Gamma's previous page is Beta too. The linked note X is left out on
    // purpose.
    book_toc_ =
        json::array({entry("ExpNoteA00000001", "Alpha", {entry("ExpNoteB00000001", "Beta")}),
                     entry("ExpNoteC00000001", "Gamma")});
  }
  // The server goes first, while the rig it may talk to still exists. Deleting a null rig_ does
  // nothing, so no check is needed. The pointers are cleared so that none dangles.
  static void TearDownTestSuite() {
    delete app_;
    app_ = nullptr;
    delete rig_;
    rig_ = nullptr;
    delete db_;
    db_ = nullptr;
  }

  // Signs in with neither body nor token, so send() adds no header at all.
  static std::string sign_in() {
    json signed_in = json::parse(send("POST", "/api/user/client/anonymous", "", "").body);
    return signed_in["body"]["token"].get<std::string>();
  }
  // Takes the first zone of the list and expects at least one to be there for a newly signed-in
  // user.
  static std::string zone_of(const std::string& token) {
    json zones = json::parse(send("GET", "/api/zone/list", "", token).body);
    return zones["body"]["zones"][0]["id"].get<std::string>();
  }
  // An empty body or token means that its header is left out, which is how the tests make
  // anonymous requests. `type` is replaced only for multipart forms.
  static HttpResponse send(const std::string& method, const std::string& path,
                           const std::string& body, const std::string& token,
                           const std::string& type = "application/json") {
    std::vector<std::string> headers;
    if (!body.empty()) headers.push_back("Content-Type: " + type);
    if (!token.empty()) headers.push_back("Authorization: Bearer " + token);
    return http(HttpRequest{method, app_->base_url() + path, headers, body, false});
  }
  // Returns the reply as raw text, so that a test can compare it byte for byte; post_json is the
  // parsed form. Both go to the suite's zone with the suite's token.
  static std::string post(const std::string& route, const json& body) {
    return send("POST", "/api/" + zone_ + route, body.dump(), token_).body;
  }
  static json post_json(const std::string& route, const json& body) {
    return json::parse(post(route, body));
  }
  // `form` is sent as it stands, so a test decides which members the book has; without "toc" it is
  // a book with an empty tree.
  static std::string add_book(const json& form) {
    json added = post_json("/publish/add", form);
    EXPECT_EQ(added["code"], "ok") << added;
    return added["body"]["id"].get<std::string>();
  }
  // The format is passed on unchecked and is case sensitive on the server: "Html" is accepted,
  // while "html" is one of the refused cases.
  static json export_book(const std::string& id, const std::string& format = "Html") {
    return post_json("/publish/export", {{"id", id}, {"format", format}});
  }
  // Exports a book of the one page "Beta" through the user template folder `folder`.
  static json export_through_templates(const std::string& folder) {
    const std::string id =
        add_book({{"title", "Book of " + folder},
                  {"toc", json::array({entry("ExpNoteB00000001", "Beta")})},
                  {"config_html", {{"htmlTpl", {{{"text", "custom"}, {"value", folder}}}}}}});
    return export_book(id);
  }
  // Uploading takes two requests. The first, made with the user's token, hands out a key and an
  // upload token; the second sends both as form fields next to the file, with no Authorization
  // header. The returned store_key is what image blocks refer to.
  static std::string upload_image() {
    json token = post_json("/file/upload/token", json::object());
    EXPECT_EQ(token["code"], "ok") << token;
    // The width of 120 is what the site test compares the exported thumbnail with.
    const std::string png = roro_vor::file_storage::testing::encoded_image(120, 90, ".png");
    std::string reply = send("POST", "/api/" + zone_ + "/storage/local/upload",
                             form_body({{"key", token["body"]["key"], {}},
                                        {"token", token["body"]["token"], {}},
                                        {"file", png, "picture.png"}}),
                             "", std::string("multipart/form-data; boundary=") + kBoundary)
                            .body;
    json stored = json::parse(reply);
    EXPECT_EQ(stored["code"], "ok") << reply;
    return stored["body"]["store_key"].get<std::string>();
  }
  // Stores the blocks before the note that names them. It returns void so that ASSERT_EQ may be
  // used; a failure ends put_note and is recorded against the running test or the suite's setup.
  static void put_note(const std::string& id, const std::string& title,
                       const std::vector<json>& blocks) {
    const kiv_test::KivxNote forms = kiv_test::kivx_note(id, title, blocks);
    ASSERT_EQ(post("/note/block/post", forms.blocks), kOk);
    ASSERT_EQ(post("/note/post", forms.note), kOk);
  }
  // Takes the token as an argument, unlike post(), so that the same form can also be sent
  // anonymously.
  static json upload_stuff(const std::vector<Part>& parts, const std::string& token) {
    return json::parse(send("POST", "/api/" + zone_ + "/publish/export/stuff/upload",
                            form_body(parts), token,
                            std::string("multipart/form-data; boundary=") + kBoundary)
                           .body);
  }

  static AppProcess* app_;
  // Null when the machine cannot run the rig; check it before use.
  static kiv_test::SshRig* rig_;
  static db::Database* db_;
  static fs::path doc_dir_;
  static std::string token_;
  static std::string zone_;
  static std::string image_key_;
  // Shared by several books. Tests only read it.
  static json book_toc_;
};

AppProcess* ExportTest::app_ = nullptr;
kiv_test::SshRig* ExportTest::rig_ = nullptr;
db::Database* ExportTest::db_ = nullptr;
fs::path ExportTest::doc_dir_;
std::string ExportTest::token_;
std::string ExportTest::zone_;
std::string ExportTest::image_key_;
json ExportTest::book_toc_;

TEST_F(ExportTest, HtmlSiteHoldsTheBookItsLinkedNotesImagesAndAssets) {
  const std::string id = add_book({{"title", "Site book"}, {"toc", book_toc_}});
  json reply = export_book(id);
  ASSERT_EQ(reply["code"], "ok") << reply;
  const json& body = reply["body"];
  std::vector<std::string> members;
  // nlohmann::json walks an object in key order, so the expected list is alphabetical whatever
  // order the server used.
  for (auto& [k, v] : body.items()) members.push_back(k);
  EXPECT_EQ(members, (std::vector<std::string>{"export_name", "katext_map", "save_dir"}));
  const std::string name = body["export_name"];
  // Only the start of the name is checked, because the rest changes with the time of the export.
  EXPECT_TRUE(name.starts_with("Site book_")) << name;
  const fs::path dir = doc_dir_ / name;
  EXPECT_EQ(body["save_dir"], dir.string());
  // Empty although Alpha page has a formula: the Html export reports no formula jobs, whereas the
  // Markdown export of the same tree reports one.
  EXPECT_EQ(body["katext_map"], json::object());

  const std::string index = read_file(dir / "index.html");
  EXPECT_NE(index.find("alpha body"), std::string::npos);
  EXPECT_NE(index.find("ExpNoteB00000001.html"), std::string::npos) << "next link";
  // The note outside the tree is reached through A's link, in the second pass.
  EXPECT_NE(read_file(dir / "ExpNoteX00000001.html").find("linked body"), std::string::npos);
  EXPECT_NE(read_file(dir / "ExpNoteB00000001.html").find("beta body"), std::string::npos);
  const std::string gamma = read_file(dir / "ExpNoteC00000001.html");
  EXPECT_NE(gamma.find("gamma body"), std::string::npos);
  EXPECT_NE(gamma.find("ExpNoteB00000001.html"), std::string::npos) << "previous link";
  // The first page of the tree is written as index.html only, not a second time under its note id.
  EXPECT_FALSE(fs::exists(dir / "ExpNoteA00000001.html"));

  // The image: fetched from this same server under its hashed name, at the requested
  // width (64 scaled by 0.5, snapped by the store), and linked from the page.
  const std::string hashed = base::utils::sha256(image_key_).substr(0, 16) + ".png";
  const std::string asset = "assets/img/" + hashed;
  const std::string png = read_file(dir / asset);
  // The size is asserted before substr looks into the bytes. A PNG file starts with one non-ASCII
  // byte followed by the letters "PNG", hence the offset of 1.
  ASSERT_GE(png.size(), 8u) << asset;
  EXPECT_EQ(png.substr(1, 3), "PNG");
  vips::VImage img = vips::VImage::new_from_buffer(png.data(), png.size(), "");
  // The exact width is the store's choice, since it snaps the requested 32, so the test only
  // demands that it is not the original 120.
  EXPECT_NE(img.width(), 120) << "a thumbnail, not the original";
  // The page escapes the slashes inside the attribute, so the search text has to use `&#x2F;` as
  // well.
  EXPECT_NE(index.find("data-src=\"assets&#x2F;img&#x2F;" + hashed + "\""), std::string::npos)
      << index;
  EXPECT_TRUE(fs::exists(dir / "assets-manifest.json"));
  EXPECT_TRUE(fs::is_directory(dir / "assets"));
}

// Every file below `dir` by its relative path, with its bytes.
std::map<std::string, std::string> file_tree(const fs::path& dir) {
  // Paths are kept relative because the two exports to compare lie in folders with different
  // names. The map sorts them, so equal trees give equal lists. Folders themselves are not
  // recorded, so an empty one goes unnoticed.
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    if (entry.is_regular_file()) {
      files.emplace(fs::relative(entry.path(), dir).string(), read_file(entry.path()));
    }
  }
  return files;
}

// A server rendering one page after another writes the same files, byte for byte, as
// this one rendering on several threads: a book of several reading rounds, repeated
// entries, links to pages earlier and later in the same pass, to the page itself and to
// a chain of notes outside the tree (followed for five passes, not the sixth), images
// and formulas.
TEST_F(ExportTest, PagesRenderedOnOneThreadOrSeveralGiveTheSameFiles) {
  // Three hundred tree notes fill several reading rounds. Seven chain notes are more than the
  // passes can follow, so the cut-off falls inside the chain and not at its end.
  constexpr int kNotes = 300;
  constexpr int kChain = 7;
  auto tree_id = [](int n) { return fmt_id("ExpPar", n); };
  auto chain_id = [](int n) { return fmt_id("ExpOut", n); };
  json blocks = json::array();
  json notes = json::array();
  // Collects notes and posts them 20 at a time, blocks before notes. The 307 notes make 15 full
  // batches and leave 7, which are posted after the two loops. The ASSERTs return from the lambda
  // alone, which is possible because it returns nothing.
  auto add = [&](const std::string& id, const std::string& title, std::vector<json> nodes) {
    const kiv_test::KivxNote forms = kiv_test::kivx_note(id, title, nodes);
    for (const auto& item : forms.blocks["items"]) blocks.push_back(item);
    for (const auto& item : forms.note["items"]) notes.push_back(item);
    if (notes.size() >= 20) {
      ASSERT_EQ(post("/note/block/post", {{"items", blocks}}), kOk);
      ASSERT_EQ(post("/note/post", {{"items", notes}}), kOk);
      blocks = json::array();
      notes = json::array();
    }
  };
  for (int n = 0; n < kNotes; ++n) {
    // The characters `<&>` make escaping part of the comparison.
    std::vector<json> nodes = {paragraph("page " + std::to_string(n) + " <&> body")};
    // Links 37 pages ahead, wrapping at the end: page 10 points to 47, page 290 back to 27.
    nodes.push_back(note_link(tree_id((n + 37) % kNotes)));
    // Links 11 pages back. Adding kNotes first keeps the left side of % from going negative: page
    // 20 gives 309 % 300 = 9, and page 5 gives 294.
    nodes.push_back(note_link(tree_id((n + kNotes - 11) % kNotes)));
    // Pages 7, 57 and so on up to 257 link to themselves.
    if (n % 50 == 7) nodes.push_back(note_link(tree_id(n)));
    // Twelve pages, 0 to 275, share one image, so with several threads more than one page may ask
    // for the same asset.
    if (n % 25 == 0) {
      nodes.push_back({{"type", "kivora-image"},
                       {"attrs", {{"storekey", image_key_}, {"rw", 64}, {"rh", 48}}}});
    }
    if (n % 40 == 3) {
      nodes.push_back({{"type", "kivora-katex"}, {"attrs", {{"expr", "x^" + std::to_string(n)}}}});
    }
    // The only way into the chain. Its notes are in no tree, so each is found through the page
    // before it, one pass later.
    if (n == 150) nodes.push_back(note_link(chain_id(1)));
    add(tree_id(n), "Page " + std::to_string(n), nodes);
  }
  // The last note links to chain note 8, which is not stored. The passes stop long before that
  // link, so it cannot fail the export.
  for (int n = 1; n <= kChain; ++n) {
    add(chain_id(n), "Chain " + std::to_string(n),
        {paragraph("chain " + std::to_string(n)), note_link(chain_id(n + 1))});
  }
  if (!notes.empty()) {
    ASSERT_EQ(post("/note/block/post", {{"items", blocks}}), kOk);
    ASSERT_EQ(post("/note/post", {{"items", notes}}), kOk);
  }
  // Ten chapters of three sections each; page 5 is listed once more at the end.
  json toc = json::array();
  for (int c = 0; c < 10; ++c) {
    json sections = json::array();
    for (int s = 0; s < 3; ++s) {
      // Chapter 1, section 2 starts at 1 * 30 + 2 * 10 + 1 = 51 and holds pages 52 to 60. Page 60
      // is also the head of chapter 2, so each chapter head after the first is listed twice. These
      // are the repeated entries the test wants.
      const int first = c * 30 + s * 10 + 1;
      json pages = json::array();
      // The bound kNotes matters in the very last section: it starts at 291 and would otherwise
      // list page 300, which has no note.
      for (int n = first + 1; n < first + 10 && n < kNotes; ++n) {
        pages.push_back(entry(tree_id(n), "P"));
      }
      sections.push_back(entry(tree_id(first), "S", pages));
    }
    toc.push_back(entry(tree_id(c * 30), "C", sections));
  }
  toc.push_back(entry(tree_id(5), "Again"));
  const std::string id = add_book({{"title", "Threads book"}, {"toc", toc}});

  // Exported by the suite's server, which has no worker count set by the test.
  json parallel = export_book(id);
  ASSERT_EQ(parallel["code"], "ok") << parallel;

  // A second server on the same home and database, rendering on one thread.
  AppProcess one;
  // Sharing HOME gives the second server the same database, uploaded images and document folder,
  // so the worker count is the setting meant to differ.
  one.set_env("HOME", app_->home().string());
  one.set_env("KIVORA_EXPORT_WORKERS", "1");
  one.set_env("LSAN_OPTIONS", std::string("suppressions=") + KIV_GIT_LSAN_SUPP);
  ASSERT_TRUE(one.start_httpd()) << one.server_out() << one.server_err();
  // Does what send() does, but against the second server, since send() is tied to app_.
  auto call = [&](const std::string& method, const std::string& path, const std::string& body,
                  const std::string& token) {
    std::vector<std::string> headers;
    if (!body.empty()) headers.push_back("Content-Type: application/json");
    if (!token.empty()) headers.push_back("Authorization: Bearer " + token);
    return json::parse(http(HttpRequest{method, one.base_url() + path, headers, body, false}).body);
  };
  // The second server gets a sign-in of its own. The zone check that follows makes sure that it
  // lands in the same zone; otherwise the book id would not be found there.
  const std::string token = call("POST", "/api/user/client/anonymous", "", "")["body"]["token"];
  ASSERT_EQ(call("GET", "/api/zone/list", "", token)["body"]["zones"][0]["id"], zone_);
  // The export folder is named to the second: the next one gets a name of its own.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  json sequential = call("POST", "/api/" + zone_ + "/publish/export",
                         json{{"id", id}, {"format", "Html"}}.dump(), token);
  ASSERT_EQ(sequential["code"], "ok") << sequential;

  // Read only after both exports have finished.
  const auto parallel_files = file_tree(parallel["body"]["save_dir"].get<std::string>());
  const auto sequential_files = file_tree(sequential["body"]["save_dir"].get<std::string>());
  EXPECT_EQ(parallel["body"]["katext_map"], sequential["body"]["katext_map"]);
  // The tree's pages, the notes reached in passes 2 to 5, and no further one.
  EXPECT_TRUE(parallel_files.count(chain_id(4) + ".html"));
  EXPECT_FALSE(parallel_files.count(chain_id(5) + ".html"));
  EXPECT_TRUE(parallel_files.count("index.html"));
  // Page 0 heads the tree and is therefore index.html.
  EXPECT_FALSE(parallel_files.count(tree_id(0) + ".html"));
  std::vector<std::string> parallel_names;
  std::vector<std::string> sequential_names;
  for (const auto& [name, bytes] : parallel_files) parallel_names.push_back(name);
  for (const auto& [name, bytes] : sequential_files) sequential_names.push_back(name);
  // Asserting equal names first gives a readable list when a file is missing, and makes sure that
  // at() below finds each name.
  ASSERT_EQ(parallel_names, sequential_names);
  for (const auto& [name, bytes] : parallel_files) {
    // Compared inside EXPECT_TRUE so that a difference prints the file's name and not the whole
    // contents of both files.
    EXPECT_TRUE(bytes == sequential_files.at(name)) << name << " differs";
  }
}

// A page's blocks as the note's body names them: a block named twice shows once, at its
// last place, and a block that is not stored is left out.
TEST_F(ExportTest, PageShowsTheBodysStoredBlocksOnceAtTheirLastPlace) {
  const std::string id = "ExpBodyOrder0001";
  // Builds one stored block. The note's body refers to it by the same id followed by "@1".
  auto block = [&](const std::string& bid, const std::string& text) {
    return json{{"id", bid},
                {"create_at", 1},
                {"category", "kivx"},
                {"data", paragraph(text)}};
  };
  ASSERT_EQ(post("/note/block/post",
                 {{"items", {block(id + "b0", "first-block"), block(id + "b1", "second-block")}}}),
            kOk);
  // The body names b0, b1, b9 and b0 again. b9 is not among the stored blocks and the first b0
  // gives way to the last, so the page must show b1 and then b0.
  json body = json::array({{{"bid", id + "b0@1"}, {"indent", 0}},
                           {{"bid", id + "b1@1"}, {"indent", 0}},
                           {{"bid", id + "b9@1"}, {"indent", 0}},
                           {{"bid", id + "b0@1"}, {"indent", 0}}});
  json doc = {{"id", id},
              {"create_at", 1},
              {"title", "Order"},
              {"category", "kivx"},
              {"data", {{"ver", 1}, {"body", body}}}};
  ASSERT_EQ(post("/note/post", {{"items", json::array({doc})}}), kOk);
  const std::string book = add_book({{"title", "Order"}, {"toc", json::array({entry(id, "O")})}});
  json reply = export_book(book);
  ASSERT_EQ(reply["code"], "ok") << reply;
  const std::string page =
      read_file(fs::path(reply["body"]["save_dir"].get<std::string>()) / "index.html");
  // The texts differ from each other and from the titles, so their positions in the page give the
  // order of the blocks.
  const size_t first = page.find("first-block");
  const size_t second = page.find("second-block");
  ASSERT_NE(first, std::string::npos);
  ASSERT_NE(second, std::string::npos);
  EXPECT_LT(second, first);
  // Searching on from just behind the first hit proves that the repeated block is shown once only.
  EXPECT_EQ(page.find("first-block", first + 1), std::string::npos);
}

TEST_F(ExportTest, AnImageThatAnswersAnErrorIsSavedAsItCameAndWarned) {
  // Uploads a picture for this test instead of using image_key_, which pages of other tests embed
  // and which must stay readable.
  const std::string key = upload_image();
  // remove() returns false when there was no such file, so this also checks where the store keeps
  // an upload: upload, then the zone, then the key.
  ASSERT_TRUE(fs::remove(doc_dir_ / "upload" / zone_ / key));
  put_note("ExpNoteLost00001", "Lost image",
           {{{"type", "kivora-image"}, {"attrs", {{"storekey", key}}}}});
  const std::string id = add_book(
      {{"title", "Lost"}, {"toc", json::array({entry("ExpNoteLost00001", "Lost image")})}});
  // A lost image does not stop the export: the reply is still ok, and the trouble shows only in
  // the log.
  json reply = export_book(id);
  ASSERT_EQ(reply["code"], "ok") << reply;
  const fs::path dir = reply["body"]["save_dir"].get<std::string>();
  // The same naming rule as for a good image, the first 16 characters of the key's hash, with the
  // extension taken from the key and not from what the server answered.
  const fs::path saved =
      dir / "assets/img" / (base::utils::sha256(key).substr(0, 16) + base::utils::file_ext(key));
  EXPECT_TRUE(fs::exists(saved));
  const std::string log = app_->server_out() + app_->server_err();
  // On failure the last 3000 characters of the log are printed. The size test keeps the unsigned
  // subtraction from wrapping when the log is shorter.
  EXPECT_NE(log.find("answered status 404"), std::string::npos)
      << log.substr(log.size() > 3000 ? log.size() - 3000 : 0);
}

TEST_F(ExportTest, MarkdownFolderIsNamedByTitlesAndCarriesTheFormulaJobs) {
  const std::string id = add_book({{"title", "Md book"}, {"toc", book_toc_}});
  json reply = export_book(id, "Markdown");
  ASSERT_EQ(reply["code"], "ok") << reply;
  const fs::path dir = reply["body"]["save_dir"].get<std::string>();
  // Files are named by the note's title, "Alpha page", and not by the tree entry's "Alpha". rfind
  // with position 0 returns 0 only when the text starts with the heading.
  EXPECT_EQ(read_file(dir / "Alpha page.md").rfind("# Alpha page", 0), 0u);
  EXPECT_NE(read_file(dir / "Beta page.md").find("beta body"), std::string::npos);
  EXPECT_TRUE(fs::exists(dir / "Gamma page.md"));
  // Links are followed in Markdown too: this note is not in the tree.
  EXPECT_TRUE(fs::exists(dir / "Linked page.md"));
  EXPECT_TRUE(fs::exists(dir / "assets-manifest.json"));
  const json& jobs = reply["body"]["katext_map"];
  // Only Alpha page has a formula, hence one job. The test reads its value, the formula's source,
  // and leaves the key open.
  ASSERT_EQ(jobs.size(), 1u) << jobs;
  EXPECT_EQ(jobs.begin().value(), "e^{i\\pi}+1=0");
}

TEST_F(ExportTest, UserTemplateFolderFramesThePagesAndGivesTheAssets) {
  const fs::path tpl = doc_dir_ / "templates" / "plain_site";
  // The title comes from the note, so "Beta page" is expected and not the tree's "Beta". html()
  // puts in the rendered content as markup.
  write_file(tpl / "index.html", "<title>CUSTOM {{ note.title }}</title>{{ html(note.content) }}");
  write_file(tpl / "assets" / "site.css", "body{}");
  // The settings name only the folder; the server looks for it below "templates" in the document
  // folder.
  json reply = export_through_templates("plain_site");
  ASSERT_EQ(reply["code"], "ok") << reply;
  const fs::path dir = reply["body"]["save_dir"].get<std::string>();
  EXPECT_NE(read_file(dir / "index.html").find("CUSTOM Beta page"), std::string::npos);
  EXPECT_EQ(read_file(dir / "assets" / "site.css"), "body{}");
  EXPECT_FALSE(fs::exists(dir / "assets-manifest.json")) << "not the built-in assets";
}

// The server loads its script engine (a module beside the binary) for the first page
// that runs a script.
TEST_F(ExportTest, UserTemplatesRunScripts) {
  const fs::path tpl = doc_dir_ / "templates" / "scripted_site";
  // The argument n=7 becomes a variable of the script: 1, 2 and 3 times 7, joined by dashes, give
  // "7-14-21". Finding that text proves that the script ran and was not copied into the page.
  write_file(tpl / "index.html",
             "<title>{{ note.title }}</title>"
             "SCRIPTED {{ script(\"[1, 2, 3].map(x => x * n).join('-')\", n=7) }}");
  json reply = export_through_templates("scripted_site");
  ASSERT_EQ(reply["code"], "ok") << reply;
  const fs::path dir = reply["body"]["save_dir"].get<std::string>();
  std::string page = read_file(dir / "index.html");
  EXPECT_NE(page.find("SCRIPTED 7-14-21"), std::string::npos) << page;
}

TEST_F(ExportTest, AnEmptyTreeStillCopiesTheAssets) {
  // No "toc" member at all, so there is no page to write and no index.html to expect.
  const std::string id = add_book({{"title", "Empty book"}});
  json reply = export_book(id);
  ASSERT_EQ(reply["code"], "ok") << reply;
  const fs::path dir = reply["body"]["save_dir"].get<std::string>();
  EXPECT_TRUE(fs::exists(dir / "assets-manifest.json"));
  EXPECT_FALSE(fs::exists(dir / "index.html"));
}

TEST_F(ExportTest, RefusedExportsAnswerTheirErrors) {
  const std::string ok_book = add_book({{"title", "Plain"}});
  // An empty message_start means that only the code is compared. `config_html` may be null, which
  // leaves the member out of the form.
  struct Case {
    const char* what;
    json config_html;
    json toc;
    std::string format;
    std::string code;
    std::string message_start;
  };
  const json one = json::array({entry("ExpNoteB00000001", "Beta")});
  // Each case breaks one thing and keeps the rest valid. The two git cases stop at a missing
  // setting, as their messages show. In the last case a good page precedes the bad id, so the
  // refusal has to hold in the middle of a tree as well.
  const std::vector<Case> cases = {
      {"html in lower case", nullptr, one, "html", "E400", ""},
      {"settings not readable", "not settings", one, "Html", "E500",
       "Deserialize config html failed"},
      {"git without a remote", {{"pushGit", {"git"}}}, one, "Html", "E500", "missing git repos"},
      {"git without a key",
       {{"pushGit", {"git"}}, {"gitRepos", "ssh://git@127.0.0.1:1/x.git"}},
       one,
       "Html",
       "E500",
       "missing git key"},
      {"missing template folder",
       {{"htmlTpl", {{{"text", "x"}, {"value", "no_such_tpl"}}}}},
       one,
       "Html",
       "E500",
       "not found custom templates: no_such_tpl"},
      {"a tree note that is missing", nullptr, json::array({entry("ExpMissing000001", "Gone")}),
       "Html", "E500", ""},
      {"a note id that climbs out", nullptr,
       json::array({entry("ExpNoteB00000001", "Beta"), entry("../escaped", "Out")}), "Html", "E500",
       ""},
  };
  for (const Case& c : cases) {
    json form = {{"title", c.what}, {"toc", c.toc}};
    if (!c.config_html.is_null()) form["config_html"] = c.config_html;
    const std::string id = add_book(form);
    json reply = export_book(id, c.format);
    EXPECT_EQ(reply["code"], c.code) << c.what << ": " << reply;
    if (!c.message_start.empty()) {
      EXPECT_TRUE(reply["message"].get<std::string>().starts_with(c.message_start))
          << c.what << ": " << reply;
    }
  }
  // An export folder lies directly in the document folder, so "../escaped" would end up as
  // escaped.html beside it. The level above is checked too.
  EXPECT_FALSE(fs::exists(doc_dir_ / "escaped.html"));
  EXPECT_FALSE(fs::exists(doc_dir_.parent_path() / "escaped.html"));

  // Another zone's publication is not found; another user's zone is not entered.
  p::Model row;
  row.id = "ExpOtherBook0001";
  // The cast is there because the duration of system_clock differs between platforms, while the
  // column type is fixed.
  row.create_at = row.update_at =
      std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
  row.zone_id = "ExpOtherZone0001";
  row.title = "theirs";
  row.logo = row.config_html = row.config_pdf = row.config_markdown = json::object();
  row.navs = json::array();
  row.toc = one;
  // Inserted directly, since the post helper can only add books to the suite's own zone.
  ASSERT_TRUE(db_->execute(db::insert(row)).ok());
  // The caller's own zone in the path, with the id of a book from another zone: the zone is
  // entered, but the book is not found in it.
  EXPECT_EQ(post("/publish/export", {{"id", row.id}, {"format", "Html"}}),
            R"({"code":"E404","message":"发布资源"})");
  // The same book through its own zone, which is not the user's, so the request is refused at the
  // zone.
  EXPECT_EQ(send("POST", "/api/ExpOtherZone0001/publish/export",
                 json{{"id", row.id}, {"format", "Html"}}.dump(), token_)
                .body,
            R"({"code":"E500","message":"not found zone: ExpOtherZone0001"})");
  // Uses a book that exists in the user's zone, so the missing token is the only thing that can be
  // refused.
  HttpResponse no_token = send("POST", "/api/" + zone_ + "/publish/export",
                               json{{"id", ok_book}, {"format", "Html"}}.dump(), "");
  EXPECT_EQ(json::parse(no_token.body)["code"], "E401") << no_token.body;
}

TEST_F(ExportTest, GitPublishingPushesTheSiteIntoTheSubFolder) {
  // unavailable() holds the reason when there is no rig, and it is read only in that case.
  if (!rig_) GTEST_SKIP() << *kiv_test::SshRig::unavailable();
  rig_->bare_repo("site");
  const std::string id = add_book({{"title", "Git book"},
                                   {"toc", book_toc_},
                                   {"config_html",
                                    {{"pushGit", {"git"}},
                                     {"gitRepos", rig_->url("site")},
                                     {"reposSubDir", "docs/book"},
                                     {"gitKey", rig_->client_key()}}}});
  json reply = export_book(id);
  ASSERT_EQ(reply["code"], "ok") << reply << rig_->sshd_log();
  const std::string save_dir = reply["body"]["save_dir"];
  // The reply gives the folder of the book inside the clone, not a folder under the document
  // folder.
  EXPECT_TRUE(save_dir.ends_with("docs/book")) << save_dir;
  // Going up twice from "docs/book" leads to the root of the clone, which must be gone once the
  // push is done.
  EXPECT_FALSE(fs::exists(fs::path(save_dir).parent_path().parent_path())) << "clone removed";
  const std::string repo = rig_->repo_path("site").string();
  // Asks the bare repository itself, so the files are known to have arrived and not merely to have
  // been committed in the clone.
  const std::string files =
      rig_->git({"--git-dir", repo, "ls-tree", "-r", "--name-only", "master"});
  EXPECT_NE(files.find("docs/book/index.html"), std::string::npos) << files;
  EXPECT_NE(files.find("docs/book/ExpNoteX00000001.html"), std::string::npos) << files;
  EXPECT_NE(files.find("docs/book/assets-manifest.json"), std::string::npos) << files;
  EXPECT_NE(files.find("README.md"), std::string::npos) << files;
  // `%s` prints the subject of the newest commit. The text after "at" varies, so only the
  // beginning is searched.
  EXPECT_NE(rig_->git({"--git-dir", repo, "log", "-1", "--format=%s", "master"})
                .find("kivora publish at "),
            std::string::npos);

  // A remote that refuses the key: the export fails and leaves no clone behind.
  const std::string refused = add_book({{"title", "Git refused"},
                                        {"toc", book_toc_},
                                        {"config_html",
                                         {{"pushGit", {"git"}},
                                          {"gitRepos", rig_->url("site")},
                                          {"gitKey", rig_->stranger_key()}}}});
  json failed = export_book(refused);
  EXPECT_EQ(failed["code"], "E500") << failed;
  // The message names the clone step, so the export ended before anything could be pushed.
  EXPECT_TRUE(failed["message"].get<std::string>().starts_with("clone git repos failed")) << failed;
}

TEST_F(ExportTest, StuffUploadStaysInsideTheExportFolderAndTakesOnlyImages) {
  // A book without a tree is enough here: its export creates the folder that the uploads need.
  const std::string id = add_book({{"title", "Upload book"}});
  json reply = export_book(id);
  ASSERT_EQ(reply["code"], "ok") << reply;
  const std::string name = reply["body"]["export_name"];
  const fs::path dir = doc_dir_ / name;
  const std::string png = roro_vor::file_storage::testing::encoded_image(8, 8, ".png");
  // Read before the refused uploads, one of which aims at this very file; afterwards the sizes are
  // compared.
  const std::string db_before = read_file(doc_dir_ / "kivora-note.db");
  // Both folders are made to exist, so that "upload" and "templates" are refused for what they are
  // and not for being absent. A folder that is not there has a case of its own.
  fs::create_directories(doc_dir_ / "templates");
  fs::create_directories(doc_dir_ / "upload");

  struct Case {
    const char* what;
    std::string save_name;
    std::string output_path;
    std::string bytes;
    std::string message_start;
  };
  // The first five cases vary save_name, the next four keep the real export folder and vary the
  // target, and the last sends a valid target with text in place of an image. Each differs from an
  // accepted upload in one respect.
  const std::vector<Case> refused = {
      {"the upload store", "upload", "x.png", png, "invalid output path"},
      {"the template folder", "templates", "x.png", png, "invalid output path"},
      {"no folder", "", "x.png", png, "invalid output path"},
      {"a climbing folder", "../x", "x.png", png, "invalid output path"},
      {"a folder that is not there", "no_such_export", "x.png", png, "invalid output path"},
      {"a target outside", name, "../kivora-note.png", png, "invalid output path"},
      {"an absolute target outside", name, (doc_dir_ / "x.png").string(), png,
       "invalid output path"},
      {"over the database", name, "../kivora-note.db", png, "invalid output path"},
      {"not an image name", name, "assets/formula/a.txt", png, "invalid output path"},
      {"text named .png", name, "assets/formula/t.png", "just some text", "invalid image file"},
  };
  for (const Case& c : refused) {
    json got = upload_stuff({{"save_name", c.save_name, {}},
                             {"output_path", c.output_path, {}},
                             {"file", c.bytes, "f.png"}},
                            token_);
    EXPECT_EQ(got["code"], "E500") << c.what << ": " << got;
    EXPECT_TRUE(got["message"].get<std::string>().starts_with(c.message_start))
        << c.what << ": " << got;
  }
  // Two refused cases aim below assets/formula, so the check must come before any folder is
  // created.
  EXPECT_FALSE(fs::exists(dir / "assets/formula"));
  EXPECT_FALSE(fs::exists(doc_dir_ / "x.png"));
  EXPECT_FALSE(fs::exists(doc_dir_ / "kivora-note.png"));
  // Other tests in this suite put template folders here, so the folder need not be empty; what
  // counts is that x.png is not in it.
  EXPECT_TRUE(fs::is_empty(doc_dir_ / "templates") || !fs::exists(doc_dir_ / "templates/x.png"));
  EXPECT_EQ(read_file(doc_dir_ / "kivora-note.db").size(), db_before.size());

  // Without a token nothing is read.
  json anonymous = upload_stuff({{"save_name", name, {}},
                                 {"output_path", "assets/formula/a.png", {}},
                                 {"file", png, "a.png"}},
                                "");
  EXPECT_EQ(anonymous["code"], "E401") << anonymous;

  // A formula picture: as a full path, then replaced; and the front end's form, the
  // export folder completed by the file part's name.
  const std::vector<std::string> accepted = {"assets/formula/a.png",
                                             (dir / "assets/formula/a.png").string()};
  // Both targets name the same file, first relative to the export folder and then as a full path,
  // so the second upload overwrites the first. The file part's name, "ignored.png", must play no
  // role when the target is itself a file name.
  for (const std::string& target : accepted) {
    json got = upload_stuff(
        {{"save_name", name, {}}, {"output_path", target, {}}, {"file", png, "ignored.png"}},
        token_);
    EXPECT_EQ(got.dump(), kOk) << target;
  }
  // The bytes are stored as they were sent, without being encoded again.
  EXPECT_EQ(read_file(dir / "assets/formula/a.png"), png);
  // When output_path is the export folder itself, the file part's name supplies the rest,
  // including its sub folders.
  json folder = upload_stuff({{"save_name", name, {}},
                              {"output_path", dir.string(), {}},
                              {"file", png, "assets/formula/b.png"}},
                             token_);
  EXPECT_EQ(folder.dump(), kOk);
  EXPECT_EQ(read_file(dir / "assets/formula/b.png"), png);

  // Leaves out the file, and the next request leaves out the two text fields. Each gap has its own
  // message, and the folder name and target sent here are otherwise acceptable.
  json missing_file = upload_stuff({{"save_name", name, {}}, {"output_path", "c.png", {}}}, token_);
  EXPECT_EQ(missing_file["message"], "not file uploaded");
  json missing_form = upload_stuff({{"file", png, "c.png"}}, token_);
  EXPECT_EQ(missing_form["message"], "invalid parameters");
}

}  // namespace
