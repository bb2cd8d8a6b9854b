// `ds` and `script`: data files of a template folder, URLs on a loopback server, and
// scripts with their arguments.
#include "tpls/vellet/data_source.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "base/utils.hpp"
#include "template-engine/context.hpp"
#include "tests/support/raw_socket.hpp"
#include "tpls/shared_context.hpp"
#include "tpls/text/dir_source.hpp"
#include "tpls/vellet/functions.hpp"

namespace fs = std::filesystem;
using tpls::vellet::FuncDataSource;
using tpls::vellet::FuncScript;
using vellet::Object;
using vellet::Value;

namespace {

// "message: source: source" of an engine error.
std::string chain(const vellet::errors::Error& e) {
  // Follows source() down to null, so A caused by B gives "A: B".
  std::string out = e.display();
  for (const auto* s = e.source(); s != nullptr; s = s->source()) out += ": " + s->display();
  return out;
}

// Flattens success and failure to one string so that a table can hold both; the "error: " prefix
// keeps them apart.
std::string outcome(const vellet::errors::Result<Value>& r) {
  return r.ok() ? vellet::to_json_text(*r) : "error: " + chain(r.error());
}

// Answers GET requests on a loopback port by path, one connection at a time.
class LoopbackServer {
 public:
  LoopbackServer() {
    // Listening starts before the thread does, so port_ is set and a client can connect as soon as
    // the constructor returns.
    fd_ = kiv_test::listen_on_loopback(port_);
    thread_ = std::thread([this] { run(); });
  }
  ~LoopbackServer() {
    // The flag is set first, then shutting the listening socket down wakes a blocked accept, whose
    // failure ends run. The join comes last, as the thread uses the members until it returns; a
    // reply still sleeping is waited for.
    stop_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

 private:
  void run() {
    while (!stop_) {
      int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      char buf[4096];
      ssize_t n = ::recv(c, buf, sizeof buf, 0);
      std::string req(buf, n > 0 ? static_cast<size_t>(n) : 0);
      // Skips the four characters of "GET " and stops at the next blank: in "GET /data.json?x=1
      // HTTP/1.1" that blank is at index 18, giving 14 characters. The next line drops the query,
      // leaving /data.json.
      std::string path = req.substr(4, req.find(' ', 4) - 4);
      path = path.substr(0, path.find('?'));
      std::string reply;
      if (path == "/data.json") {
        reply = ok("{\"n\":1,\"f\":1.5}");
      } else if (path == "/redirect.json") {
        reply = "HTTP/1.1 302 Found\r\nLocation: /data.json\r\nContent-Length: 0\r\n\r\n";
      } else if (path == "/file-redirect.json") {
        reply = "HTTP/1.1 302 Found\r\nLocation: file:///etc/passwd\r\nContent-Length: 0\r\n\r\n";
      } else if (path == "/slow.json") {
        // Five times the 300 ms total timeout that the Urls test sets, so the client gives up
        // first.
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        reply = ok("{}");
      } else {
        // The body is nine bytes, 4 + 1 + 4, to agree with Content-Length.
        reply =
            "HTTP/1.1 404 Not Found\r\nContent-Type: text/html\r\nContent-Length: "
            "9\r\n\r\n<h1>x</h1";
      }
      ::send(c, reply.data(), reply.size(), MSG_NOSIGNAL);
      ::close(c);
    }
  }
  static std::string ok(const std::string& body) {
    return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
  }
  int fd_;
  int port_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Gives a test its own folder of data files and two ds functions: folder_ with tpl_dir set,
// embedded_ with a context that has none.
class DataSourceTest : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::path(testing::TempDir()) / ("ds-" + base::utils::kiv_nanoid());
    fs::create_directories(dir_ / "sub");
    write("data.json", R"({"b": [1, 2.5, "x"], "a": null})");
    write("data.yaml", "count: 3\nratio: 0.5\nquoted: \"12\"\nflag: true\nlist: [a, 1]\n");
    write("data.yml", "a: 1\n");
    write("data.toml", "title = \"T\"\n[owner]\nid = 7\n");
    // No suffix: the whole name serves as the format.
    write("toml", "x = 1\n");
    write("bad.json", "{");
    write("bad.yaml", "a: [1,\n");
    write("bad.toml", "x = \n");
    write("sub/inner.json", "[true]");
    auto context = std::make_shared<tpls::shared_context::SharedContext>();
    context->tpl_dir = fs::canonical(dir_).string();
    folder_ = std::make_unique<FuncDataSource>(context);
    embedded_ = std::make_unique<FuncDataSource>(
        std::make_shared<const tpls::shared_context::SharedContext>());
  }
  void TearDown() override { fs::remove_all(dir_); }
  void write(const std::string& name, const std::string& text) {
    // The temporary stream closes at the end of the statement, so the text is written out before a
    // test reads it.
    std::ofstream(dir_ / name, std::ios::binary) << text;
  }
  std::string ds(Object args) { return outcome(folder_->call(args)); }

  fs::path dir_;
  std::unique_ptr<FuncDataSource> folder_, embedded_;
};

// Object keys come out sorted, whatever their order in the file. An explicit format overrides the
// suffix, so data.yaml read as json fails in the JSON parser; a suffix of yml or a format of JSON
// is refused earlier, before the file is read.
TEST_F(DataSourceTest, FilesOfTheTemplateFolder) {
  struct Case {
    Object args;
    const char* want;
  } cases[] = {
      {{{"__", "data.json"}}, R"({"a":null,"b":[1,2.5,"x"]})"},
      {{{"__", "data.yaml"}},
       R"({"count":3,"flag":true,"list":["a",1],"quoted":"12","ratio":0.5})"},
      {{{"__", "data.toml"}}, R"({"owner":{"id":7},"title":"T"})"},
      {{{"__", "toml"}}, R"({"x":1})"},
      {{{"__", "sub/inner.json"}}, "[true]"},
      {{{"__", "data.yaml"}, {"format", "json"}}, "error: invalid json source content"},
      {{{"__", "data.yml"}}, "error: unrecognized format: Matching variant not found"},
      {{{"__", "data.json"}, {"format", "JSON"}},
       "error: unrecognized data source format: Matching variant not found"},
      {{{"__", "data.json?x=1"}}, "error: unrecognized format: Matching variant not found"},
      {{{"__", 1}}, "error: invalid data source path"},
      {{}, "error: invalid data source path"},
  };
  // Compared by prefix, because a parser's own message may follow the fixed part of an error.
  for (const auto& c : cases) {
    std::string got = ds(c.args);
    EXPECT_TRUE(got.starts_with(c.want)) << vellet::to_json_text(Value(c.args)) << " → " << got;
  }
  EXPECT_TRUE(ds({{"__", "bad.yaml"}}).starts_with("error: invalid yaml source content: "));
  EXPECT_TRUE(ds({{"__", "bad.toml"}}).starts_with("error: invalid toml source content: "));
  EXPECT_TRUE(ds({{"__", "bad.json"}}).starts_with("error: invalid json source content"));
}

// Four names that must not yield data: a step to the parent, an absolute path, a link inside the
// folder that points outside, and a missing file. Each must fail, and the message must not carry
// the outside file's content.
TEST_F(DataSourceTest, NamesStayInsideTheFolder) {
  std::ofstream(dir_.parent_path() / "outside.json") << "{\"secret\":1}";
  fs::create_symlink(dir_.parent_path() / "outside.json", dir_ / "link.json");
  for (const char* name : {"../outside.json", "/etc/hostname.json", "link.json", "missing.json"}) {
    std::string got = ds({{"__", name}});
    EXPECT_TRUE(got.starts_with("error: ")) << name << " → " << got;
    EXPECT_EQ(got.find("secret"), std::string::npos) << got;
  }
  // Lies beside dir_, so TearDown does not remove it.
  fs::remove(dir_.parent_path() / "outside.json");
}

// The format is accepted first, so the absent folder is what fails.
TEST_F(DataSourceTest, EmbeddedSetsHaveNoFolder) {
  EXPECT_EQ(outcome(embedded_->call({{"__", "data.json"}})),
            "error: data source must load templates dir");
}

TEST_F(DataSourceTest, Urls) {
  LoopbackServer server;
  EXPECT_EQ(ds({{"__", server.url("/data.json")}}), R"({"f":1.5,"n":1})");
  EXPECT_EQ(ds({{"__", server.url("/redirect.json")}}), R"({"f":1.5,"n":1})");
  EXPECT_EQ(ds({{"__", server.url("/missing.json")}}),
            "error: read data source url failed: HTTP status 404");
  // The 302 counts as a reply, so the failure is one of reading, not of connecting.
  EXPECT_TRUE(ds({{"__", server.url("/file-redirect.json")}})
                  .starts_with("error: read data source url failed"));
  // The text after the last dot is "json?x=1", which is no known format; the next call names the
  // format and succeeds.
  EXPECT_EQ(ds({{"__", server.url("/data.json?x=1")}}),
            "error: unrecognized format: Matching variant not found");
  EXPECT_EQ(ds({{"__", server.url("/data.json?x=1")}, {"format", "json"}}), R"({"f":1.5,"n":1})");
  tpls::vellet::FetchLimits quick;
  quick.total_timeout = std::chrono::milliseconds(300);
  // Times out with no reply received, hence the connect message.
  auto slow = tpls::vellet::fetch_data_source(server.url("/slow.json"), quick);
  ASSERT_FALSE(slow.ok());
  EXPECT_TRUE(chain(slow.error()).starts_with("connect data source url failed"))
      << chain(slow.error());
  quick.max_body_bytes = 4;
  // Allows 5000 ms, because the server handles one connection at a time and may still sleep for
  // about 1200 ms over the slow request. The 15-byte body exceeds the limit of 4.
  auto big = tpls::vellet::fetch_data_source(
      server.url("/data.json"),
      tpls::vellet::FetchLimits{quick.connect_timeout, std::chrono::milliseconds(5000), 10, 4});
  ASSERT_FALSE(big.ok());
  EXPECT_TRUE(chain(big.error()).starts_with("read data source url failed")) << chain(big.error());
  // Nothing listens on port 1.
  EXPECT_TRUE(ds({{"__", "http://127.0.0.1:1/x.json"}})
                  .starts_with("error: connect data source url failed: "));
}

// Through a template of a user folder, as published pages call them.
TEST_F(DataSourceTest, TemplatesOfAFolderCallThem) {
  // The id in data.toml is 7, so the script computes 7 * 6 and the page reads "T/7 42".
  write("page.html",
        "{% set d = ds(\"data.toml\") %}{{ d.title }}/{{ d.owner.id }} "
        "{{ script(\"a * b\", a=d.owner.id, b=6) }}");
  // Loads without error: the unknown format shows up only when the call runs at render time.
  write("broken.html", "{{ ds(\"data.yml\") }}");
  auto set = tpls::text::TplDirSource(dir_.string()).load_with_assets(nullptr);
  ASSERT_TRUE(set.ok()) << set.error().one_line();
  auto ctx = vellet::context::Context::from_value(vellet::from_json(nlohmann::json::object()));
  ASSERT_TRUE(ctx.ok());
  auto page = set->render("page.html", *ctx);
  ASSERT_TRUE(page.ok()) << chain(page.error());
  EXPECT_EQ(*page, "T/7 42");
  auto broken = set->render("broken.html", *ctx);
  ASSERT_FALSE(broken.ok());
  // Searched rather than compared by prefix, since the engine's own messages may stand above the
  // cause.
  std::string text = chain(broken.error());
  EXPECT_NE(text.find("unrecognized format: Matching variant not found"), std::string::npos)
      << text;
}

// Names starting with "__" are withheld from the script, so typeof sees __x and __lang as
// undefined. NaN and undefined both come back as null. 3000000000 lies above the signed 32-bit
// maximum of 2147483647 and returns as a float; 18446744073709551615 is 2^64 - 1, which no double
// holds exactly, and is refused as an argument.
TEST(ScriptFunctionTest, Table) {
  FuncScript script;
  struct Case {
    Object args;
    const char* want;
  } cases[] = {
      {{{"__", "1+2"}}, "3"},
      {{{"__", "a*b"}, {"a", 2}, {"b", 3}}, "6"},
      {{{"__", "({b: 1, a: [true, 'x']})"}}, R"({"a":[true,"x"],"b":1})"},
      {{{"__", "n"}, {"n", 3000000000ull}}, "3000000000.0"},
      {{{"__", "0/0"}}, "null"},
      {{{"__", "undefined"}}, "null"},
      {{{"__", "typeof __x + typeof __lang"}, {"__x", 1}, {"__lang", "en"}},
       R"("undefinedundefined")"},
      {{{"__", 5}}, "error: invalid script content"},
      {{{"__", "(function () {})"}}, "error: execute script failed: unsupport value type"},
      {{{"__", "throw new Error('x')"}}, "error: execute script failed: "},
      {{{"__", "nope + 1"}}, "error: execute script failed: "},
      {{{"__", "undeclared = 1"}}, "error: execute script failed: "},
      {{{"__", "n"}, {"n", 18446744073709551615ull}},
       "error: pass argument to script failed: invalid f64 number format"},
  };
  for (const auto& c : cases) {
    std::string got = outcome(script.call(c.args));
    EXPECT_TRUE(got.starts_with(c.want)) << vellet::to_json_text(Value(c.args)) << " → " << got;
  }
  // Two calls on one thread do not see each other's globals.
  ASSERT_TRUE(script.call({{"__", "var kept = 1; kept"}}).ok());
  // typeof does not throw on an undeclared name, so the check yields a value instead of an error.
  EXPECT_EQ(outcome(script.call({{"__", "typeof kept"}})), R"("undefined")");
}

TEST(ScriptFunctionTest, RunawayScriptFailsWithinTheDeadline) {
  FuncScript script;
  auto start = std::chrono::steady_clock::now();
  std::string got = outcome(script.call({{"__", "while (true) {}"}}));
  EXPECT_TRUE(got.starts_with("error: execute script failed: ")) << got;
  // The message must name the time limit, so that another execution error cannot pass for the
  // deadline.
  EXPECT_NE(got.find("time limit"), std::string::npos) << got;
  // An upper bound for the whole call, measured on a clock that never steps back.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
}

}  // namespace
