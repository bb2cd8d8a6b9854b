// The web frame of the real server: routes, fallback, layers, HEAD, 405, base URL,
// start-up refusals, shutdown, bad input and HTTP/2.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <thread>

#include "tests/support/app_process.hpp"
#include "tests/support/http_client.hpp"
#include "tests/support/raw_socket.hpp"
#include "web/testing_h2.hpp"

using kiv_test::AppProcess;
using kiv_test::HttpRequest;
using kiv_test::HttpResponse;
using kiv_test::raw_exchange;
using kiv_test::RawSocket;
namespace h2 = web::testing::h2;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// The front end's files carry the names its build gave them (KIV_FE_DIR is the built
// set); its page names the script and the style sheet.
std::string fe_file(const std::string& name) {
  // A file that cannot be opened gives an empty string and no error, so it shows up as a failed
  // comparison in the calling test.
  std::ifstream in(std::string(KIV_FE_DIR) + "/" + name, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The set's name ("assets/...") of the first file with extension `ext` that the page
// loads from /static/.
std::string fe_ref(const std::string& ext) {
  // Build names change with the content, so the tests take them from the page. For
  // /static/assets/js/a.js" the search stops at the first slash, the eight characters of the
  // prefix are skipped, and the name is what remains before the quote: assets/js/a.js.
  const std::string page = fe_file("index.html");
  const std::string prefix = "/static/";
  for (size_t at = page.find(prefix + "assets/"); at != std::string::npos;
       at = page.find(prefix + "assets/", at + 1)) {
    const size_t end = page.find('"', at);
    std::string name = page.substr(at + prefix.size(), end - at - prefix.size());
    if (name.ends_with(ext)) return name;
  }
  // An ASSERT cannot be used in a function that returns a value. The failure is recorded and a
  // name with the right extension is returned, so the caller runs on and the test still fails.
  ADD_FAILURE() << "the front-end page loads no " << ext << " file";
  return "assets/none" + ext;
}

// Three separate values, compared in this order; one joined value or another order fails the
// check.
const std::vector<std::string> kVary = {"origin", "access-control-request-method",
                                        "access-control-request-headers"};

void expect_cors(const HttpResponse& r, const std::string& what) {
  EXPECT_EQ(r.header("access-control-allow-origin"), "*") << what;
  EXPECT_EQ(r.header_values("vary"), kVary) << what;
}

// Sends one request to the app's base URL plus `path`. `headers` holds whole "Name: value" lines,
// and `h2` speaks HTTP/2 from the first byte, with no upgrade from HTTP/1.1.
HttpResponse send(const AppProcess& app, std::string method, const std::string& path,
                  bool h2 = false, std::vector<std::string> headers = {}, std::string body = {}) {
  HttpRequest req;
  req.method = std::move(method);
  req.url = app.base_url() + path;
  req.headers = std::move(headers);
  req.body = std::move(body);
  req.http2_prior_knowledge = h2;
  return kiv_test::http(req);
}

// Used on raw socket output, where several replies follow each other as one text: the number of
// status lines tells how many requests were served.
size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// One server is started for the whole suite and shared by its tests, which keeps them quick. A
// test here must leave the server as it found it; one that needs its own settings, signals or
// memory figures starts an AppProcess of its own.
class Served : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    app_ = new AppProcess();
    ASSERT_TRUE(app_->start_httpd()) << app_->server_err();
  }
  static void TearDownTestSuite() {
    delete app_;
    app_ = nullptr;
  }
  static AppProcess* app_;
};
AppProcess* Served::app_ = nullptr;

TEST_F(Served, StatePingAnswersPongAsPlainText) {
  HttpResponse r = send(*app_, "GET", "/state/ping");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "PONG");
  EXPECT_EQ(r.header("content-type"), "text/plain; charset=utf-8");
  EXPECT_EQ(r.header("content-length"), "4");
  expect_cors(r, "ping");
}

// The fallback answers 200 whatever the method, and unknown paths under /api get the page as well,
// not a 404. The list also covers a query string and an encoded dot, %2E.
TEST_F(Served, UnroutedPathsAnswerTheFrontEndPage) {
  const std::string page = fe_file("index.html");
  for (std::string method : {"GET", "POST", "DELETE"}) {
    for (std::string path : {"/", "/index.html", "/notes/anything", "/api/user/logout", "/api",
                             "/api/", "/view/b1", "/?x=1", "/index%2Ehtml", "/api/Z1/dir/none"}) {
      HttpResponse r = send(*app_, method, path);
      EXPECT_EQ(r.status, 200) << method << " " << path;
      EXPECT_EQ(r.header("content-type"), "text/html") << path;
      EXPECT_EQ(r.body, page) << method << " " << path;
      expect_cors(r, path);
    }
  }
}

// The same file is reachable through the static route and, without /static, through the fallback.
// The empty strings check that no caching or validator header carries a value.
TEST_F(Served, FrontEndFilesAreServedWithTheTypeOfTheirExtension) {
  const std::string js = fe_ref(".js");
  for (const std::string& path : {"/static/" + js, "/" + js}) {
    HttpResponse r = send(*app_, "GET", path);
    EXPECT_EQ(r.status, 200) << path;
    EXPECT_EQ(r.header("content-type"), "application/javascript") << path;
    EXPECT_EQ(r.body, fe_file(js)) << path;
    EXPECT_EQ(r.header("cache-control"), "") << path;
    EXPECT_EQ(r.header("last-modified"), "") << path;
    EXPECT_EQ(r.header("etag"), "") << path;
  }
  HttpResponse css = send(*app_, "GET", "/static/" + fe_ref(".css"));
  EXPECT_EQ(css.header("content-type"), "text/css");
}

// The body names the path as the route looked it up: percent-decoded, with index.html added after
// a final slash. Under /static/be/ the name lacks "be/", because that route looks in an asset set
// of its own.
TEST_F(Served, StaticRoutesNeverFallBack) {
  struct {
    std::string path, body;
  } cases[] = {
      {"/static/assets/img/favicon.png", "path not found: assets/img/favicon.png"},
      {"/static/assets/index.html", "path not found: assets/index.html"},
      {"/static/assets/css/", "path not found: assets/css/index.html"},
      {"/static/assets/no%20such.js", "path not found: assets/no such.js"},
      {"/static/be/index.html", "path not found: index.html"},
  };
  for (const auto& c : cases) {
    HttpResponse r = send(*app_, "GET", c.path);
    EXPECT_EQ(r.status, 404) << c.path;
    EXPECT_EQ(r.header("content-type"), "text/plain; charset=utf-8") << c.path;
    EXPECT_EQ(r.body, c.body) << c.path;
    expect_cors(r, c.path);
  }
}

// The answer comes before routing: /nowhere does not get the front-end page, and /state/ping does
// not get the 405 that its other unsupported methods receive.
TEST_F(Served, OptionsIsAnsweredByTheCorsLayerOnAnyPath) {
  for (std::string path : {"/api/Z1/note/post", "/state/ping", "/nowhere"}) {
    HttpResponse r = send(*app_, "OPTIONS", path, false,
                          {"Origin: http://elsewhere.test", "Access-Control-Request-Method: POST"});
    EXPECT_EQ(r.status, 200) << path;
    EXPECT_EQ(r.body, "") << path;
    EXPECT_EQ(r.header("access-control-allow-methods"), "GET,POST,OPTIONS,PUT") << path;
    EXPECT_EQ(r.header("access-control-allow-headers"), "") << path;
    EXPECT_EQ(r.header("access-control-allow-credentials"), "") << path;
    EXPECT_EQ(r.header("access-control-max-age"), "") << path;
    EXPECT_EQ(r.header("content-type"), "") << path;
    expect_cors(r, path);
  }
}

// A path that has a route does not fall through to the page when the method is wrong. DELETE on /
// answers 200 with the page, while DELETE on /state/ping answers 405.
TEST_F(Served, OtherMethodsOfARouteAre405WithAllow) {
  for (std::string method : {"PUT", "POST", "DELETE"}) {
    HttpResponse r = send(*app_, method, "/state/ping");
    EXPECT_EQ(r.status, 405) << method;
    EXPECT_EQ(r.header("allow"), "GET,HEAD") << method;
    EXPECT_EQ(r.body, "");
    expect_cors(r, method);
  }
}

TEST_F(Served, HeadHasTheHeadersOfGetAndNoBody) {
  for (const std::string& path : {std::string("/state/ping"), std::string("/"), "/static/" + fe_ref(".js")}) {
    HttpResponse get = send(*app_, "GET", path);
    HttpResponse head = send(*app_, "HEAD", path);
    EXPECT_EQ(head.status, 200) << path;
    EXPECT_EQ(head.body, "") << path;
    // The complete header sets are compared, so a header whose value changed between the two
    // requests would fail this as well.
    EXPECT_EQ(head.headers, get.headers) << path;
    EXPECT_EQ(head.header("content-length"), std::to_string(get.body.size())) << path;
  }
}

// Each case runs once over either protocol, and the HTTP/1.1 reply is the expected value. The
// cases cover a route, the fallback, a static file, a static 404, the CORS answer, a 405, HEAD and
// a POST without a route.
TEST_F(Served, Http2PriorKnowledgeGetsTheSameAnswers) {
  struct {
    std::string method, path;
  } cases[] = {
      {"GET", "/state/ping"},
      {"GET", "/"},
      {"GET", "/static/" + fe_ref(".js")},
      {"GET", "/static/assets/missing.js"},
      {"OPTIONS", "/api/x"},
      {"PUT", "/state/ping"},
      {"HEAD", "/state/ping"},
      {"POST", "/unrouted"},
  };
  for (const auto& c : cases) {
    HttpResponse h1 = send(*app_, c.method, c.path);
    // This `h2` is the reply, not the namespace alias of the same name.
    HttpResponse h2 = send(*app_, c.method, c.path, true);
    EXPECT_EQ(h2.http_version, "2") << c.path;
    EXPECT_EQ(h2.status, h1.status) << c.method << " " << c.path;
    EXPECT_EQ(h2.body, h1.body) << c.method << " " << c.path;
    EXPECT_EQ(h2.headers, h1.headers) << c.method << " " << c.path;
  }
}

TEST_F(Served, Http2StreamsRunSideBySideOnOneConnection) {
  // curl of this Debian release cannot reuse a prior-knowledge connection, so two
  // streams are opened at once by hand and their DATA frames collected.
  std::string out = raw_exchange(
      app_->port(),
      h2::opening() + h2::header_frames(1, h2::request_fields("GET", "/state/ping"), true) +
          h2::header_frames(3, h2::request_fields("GET", "/static/" + fe_ref(".css")), true) +
          h2::frame(h2::kGoaway, 0, 0, std::string(8, '\0')));  // then close
  // Streams opened by a client have odd numbers, hence 1 and 3. Both requests go out before any
  // reply is read, and the frames are sorted by stream afterwards, so the replies may arrive
  // interleaved.
  h2::Replies r = h2::decode(h2::parse_frames(out));
  EXPECT_EQ(r.streams[1].data, "PONG");
  EXPECT_EQ(r.streams[3].data, fe_file(fe_ref(".css")));
  EXPECT_TRUE(r.streams[1].ended && r.streams[3].ended);
}

// All three requests are written at once. The last asks for the connection to be closed, which
// ends the exchange.
TEST_F(Served, KeepAliveServesPipelinedRequestsOnOneConnection) {
  std::string out =
      raw_exchange(app_->port(),
                   "GET /state/ping HTTP/1.1\r\nHost: x\r\n\r\n"
                   "HEAD /state/ping HTTP/1.1\r\nHost: x\r\n\r\n"
                   "GET /state/ping HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  // HEAD adds a status line but no body, hence three replies and two PONGs.
  EXPECT_EQ(count(out, "HTTP/1.1 200 OK"), 3u) << out;
  EXPECT_EQ(count(out, "PONG"), 2u) << out;
}

TEST_F(Served, MalformedRequestsGetA400AndTheConnectionCloses) {
  struct {
    std::string name, bytes;
  } cases[] = {
      {"garbage", "GARBAGE\r\n\r\n"},
      {"bad version", "GET / HTTP/9\r\n\r\n"},
      {"bad header", "GET / HTTP/1.1\r\nNo Colon Here\r\n\r\n"},
      {"oversized header", "GET / HTTP/1.1\r\nX-Big: " + std::string(64 * 1024, 'a') + "\r\n\r\n"},
      {"bad chunk",
       "POST /x HTTP/1.1\r\nTransfer-Encoding: chunked\r\nContent-Type: a/b\r\n\r\nzz\r\n"},
  };
  // Each case uses a connection of its own, because the server closes it after the error.
  // Searching backwards from position 0 tests whether the output begins with the status line.
  for (const auto& c : cases) {
    std::string out = raw_exchange(app_->port(), c.bytes);
    if (c.name == "bad chunk") {
      // The head is fine and the fallback never reads the body: the page, then close.
      EXPECT_EQ(out.rfind("HTTP/1.1 200 OK", 0), 0u) << c.name << ": " << out;
      EXPECT_NE(out.find("Connection: close"), std::string::npos) << out;
    } else {
      EXPECT_EQ(out.rfind("HTTP/1.1 400 Bad Request", 0), 0u) << c.name << ": " << out;
    }
  }
  // The server still serves afterwards.
  EXPECT_EQ(send(*app_, "GET", "/state/ping").body, "PONG");
}

// %FF decodes to the byte 0xFF, which cannot occur in UTF-8. The second request puts that byte in
// the path unencoded, which takes a raw socket; there the status alone is checked.
TEST_F(Served, CapturesThatAreNotUtf8AreRefusedWith400) {
  HttpResponse r = send(*app_, "GET", "/static/assets/%FF.js");
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.header("content-type"), "text/plain; charset=utf-8");
  EXPECT_EQ(r.body, "Invalid URL: Invalid UTF-8 in `file`");
  std::string out = raw_exchange(
      app_->port(), "GET /static/assets/\xff.js HTTP/1.1\r\nConnection: close\r\n\r\n");
  EXPECT_NE(out.find(" 400 "), std::string::npos) << out;
}

TEST_F(Served, AnUnreadBodyDoesNotHoldUpTheReply) {
  // 3 MiB to a path that reads no body. HTTP/1.1: answered without waiting for the
  // body (curl's 100-continue pause included), then the connection is closed. HTTP/2:
  // the stream's body is taken unstored and the reply follows.
  std::string body(3 * 1024 * 1024, 'x');
  HttpResponse r = send(*app_, "POST", "/unrouted", false, {"Content-Type: text/plain"}, body);
  EXPECT_EQ(r.status, 200);
  // With the body unread, its remaining bytes would be taken for the next request, so the
  // connection cannot be reused. HTTP/2 keeps bodies apart by stream, and the check below looks at
  // the status alone.
  EXPECT_EQ(r.header("connection"), "close");
  EXPECT_EQ(send(*app_, "POST", "/unrouted", true, {}, body).status, 200);
}

// The three spellings of the base must behave alike, with trailing slashes dropped. Paths outside
// the base are not refused: /state/ping then has no route and gets the page.
TEST(BaseUrl, MovesEveryRouteBelowIt) {
  for (std::string base : {"/notes", "/notes/", "/notes//"}) {
    AppProcess app;
    app.set_env("KIVORA_BASE_URL", base);
    ASSERT_TRUE(app.start_httpd()) << app.server_err();
    EXPECT_EQ(send(app, "GET", "/notes/state/ping").body, "PONG") << base;
    const std::string js = fe_ref(".js");
    EXPECT_EQ(send(app, "GET", "/notes/static/" + js).header("content-type"),
              "application/javascript");
    const std::string page = fe_file("index.html");
    for (std::string path :
         {"/state/ping", "/notes", "/notes/", "/notes/assets/app.js", "/other"}) {
      HttpResponse r = send(app, "GET", path);
      EXPECT_EQ(r.status, 200) << path;
      EXPECT_EQ(r.body, page) << base << " " << path;
    }
    // The fallback sees the path without the base URL.
    EXPECT_EQ(send(app, "GET", "/notes/" + js).body, fe_file(js));
    EXPECT_EQ(send(app, "GET", "/" + js).body, fe_file(js));
  }
}

// A wrong setting must end the process before it serves, so each case runs a fresh one to its end.
// The addresses include a host name, a missing port, port 65536 (one past the highest), IPv6
// without brackets and an octet with a leading zero.
TEST(StartUp, RefusalsStopWithStatus101) {
  struct {
    std::string name, value, message;
  } cases[] = {
      {"KIVORA_BASE_URL", "/no*tes", "Invalid route: nested routes cannot contain wildcards (*)"},
      {"KIVORA_BASE_URL", "notes", "Paths must start with a `/`"},
      {"KIVORA_LISTEN", "localhost:9080", "invalid listen addr"},
      {"KIVORA_LISTEN", "127.0.0.1", "invalid listen addr"},
      {"KIVORA_LISTEN", "127.0.0.1:65536", "invalid listen addr"},
      {"KIVORA_LISTEN", "::1:9080", "invalid listen addr"},
      {"KIVORA_LISTEN", "010.0.0.1:9080", "invalid listen addr"},
      {"KIVORA_HTTP_HEAD_TIMEOUT", "soon",
       "invalid http_head_timeout: \"soon\" is no number of seconds from 0.001 to 86400"},
      {"KIVORA_HTTP_MAX_CONNECTIONS", "-1",
       "invalid http_max_connections: \"-1\" is no whole number from 1 to 1048576"},
  };
  for (const auto& c : cases) {
    AppProcess app;
    app.set_env(c.name, c.value);
    auto r = app.run({"httpd"});
    EXPECT_EQ(r.exit_code, 101) << c.value;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.value << ": " << r.err;
  }
  // The limits read configuration files too; a table there is refused by its key.
  AppProcess app;
  // The header in brackets makes http_idle_timeout a TOML table where a plain value is expected.
  app.write_conf("limits.toml", "[http_idle_timeout]\nx = 1\n");
  auto r = app.run({"httpd"});
  EXPECT_EQ(r.exit_code, 101);
  EXPECT_NE(r.err.find("invalid http_idle_timeout"), std::string::npos) << r.err;
}

// The test holds a port itself and then tells the server to listen there. The socket must stay
// open until the server has exited, or the bind would succeed and the run would not end by itself.
TEST(StartUp, AnAddressInUseStopsWithTheBindError) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port field is still zero, so the kernel picks a free port; getsockname below reads back
  // which one.
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(fd, 1), 0);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  std::string listen = "127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
  AppProcess app;
  app.set_env("KIVORA_LISTEN", listen);
  auto r = app.run({"httpd"});
  ::close(fd);
  EXPECT_EQ(r.exit_code, 101);
  EXPECT_NE(r.err.find("error binding to " + listen + ": Address already in use"),
            std::string::npos)
      << r.err;
}

// Port 0 asks the kernel for a free port. The log must show the address as configured first and
// the bound one after it, since the second line is how the real port is learned.
TEST(StartUp, PortZeroIsPublishedAsGivenAndTheBoundPortIsTold) {
  AppProcess app;
  app.set_env("KIVORA_LISTEN", "127.0.0.1:0");
  ASSERT_TRUE(app.start_httpd()) << app.server_err();
  ASSERT_NE(app.port(), 0);
  EXPECT_EQ(kiv_test::http_get(app.base_url() + "/state/ping").body, "PONG");
  // The server is stopped before its output is searched, so both lines are complete. The newline
  // in each search text keeps a port from matching the beginning of a longer one.
  auto r = app.stop(SIGTERM);
  size_t given = r.out.find("listening on 127.0.0.1:0\n");
  size_t bound = r.out.find("listening on 127.0.0.1:" + std::to_string(app.port()) + "\n");
  EXPECT_NE(given, std::string::npos) << r.out;
  EXPECT_NE(bound, std::string::npos) << r.out;
  EXPECT_LT(given, bound) << r.out;
}

// A signal ends the server, so each one gets a new process.
TEST(Shutdown, SignalsPrintTheLineAndExitZero) {
  for (int sig : {SIGTERM, SIGINT}) {
    AppProcess app;
    ASSERT_TRUE(app.start_httpd()) << app.server_err();
    auto r = app.stop(sig);
    EXPECT_EQ(r.exit_code, 0) << sig;
    EXPECT_NE(r.out.find("signal received, starting graceful shutdown\n"), std::string::npos)
        << r.out;
  }
}

// Where chunked comes last after another coding, the body's end is known but the coding is not
// supported: 501. Where chunked is not last, appears twice or comes with a Content-Length, the
// framing is invalid: 400. In every refused case the connection must close, as the start of the
// next request cannot be relied on.
TEST_F(Served, OnlyAFinalChunkedFramesARequestBody) {
  // Each request is followed by a second one that must not be served: a framing the
  // server does not follow would leave the first body to be read as a request.
  const std::string next = "GET /state/ping HTTP/1.1\r\nHost: x\r\n\r\n";
  const std::string chunked_body = "5\r\nhello\r\n0\r\n\r\n";
  struct {
    std::string name, fields, body;
    std::string status_line;  // of the one reply
  } cases[] = {
      {"gzip", "Transfer-Encoding: gzip\r\n", next, "HTTP/1.1 400 Bad Request"},
      {"chunked, gzip", "Transfer-Encoding: chunked, gzip\r\n", chunked_body,
       "HTTP/1.1 400 Bad Request"},
      {"gzip, chunked", "Transfer-Encoding: gzip, chunked\r\n", chunked_body,
       "HTTP/1.1 501 Not Implemented"},
      {"gzip then chunked", "Transfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n",
       chunked_body, "HTTP/1.1 501 Not Implemented"},
      {"chunked twice in one field", "Transfer-Encoding: chunked, chunked\r\n", chunked_body,
       "HTTP/1.1 400 Bad Request"},
      {"gzip with a length", "Transfer-Encoding: gzip\r\nContent-Length: 5\r\n", "hello",
       "HTTP/1.1 400 Bad Request"},
      {"chunked and a length", "Content-Length: 5\r\nTransfer-Encoding: chunked\r\n", chunked_body,
       "HTTP/1.1 400 Bad Request"},
  };
  for (const auto& c : cases) {
    std::string out = raw_exchange(app_->port(), "POST /api/user/login HTTP/1.1\r\nHost: x\r\n" +
                                                     c.fields + "\r\n" + c.body + next);
    EXPECT_EQ(out.rfind(c.status_line, 0), 0u) << c.name << ": " << out;
    // One status line means that neither the body nor the request behind it was answered; a PONG
    // would show that the second request had been served.
    EXPECT_EQ(count(out, "HTTP/1.1 "), 1u) << c.name << ": " << out;
    EXPECT_NE(out.find("Connection: close"), std::string::npos) << c.name;
    EXPECT_EQ(out.find("PONG"), std::string::npos) << c.name;
  }
  // Chunked alone is read, and the connection serves the next request.
  std::string out =
      raw_exchange(app_->port(),
                   "POST /api/user/login HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
                   "Transfer-Encoding: chunked\r\n\r\n2\r\n{}\r\n0\r\n\r\n"
                   "GET /state/ping HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  // "missing field" shows that the login handler received the decoded body {}, and PONG that
  // reading stopped exactly at the final chunk.
  EXPECT_EQ(count(out, "HTTP/1.1 "), 2u) << out;
  EXPECT_NE(out.find("missing field"), std::string::npos) << out;
  EXPECT_NE(out.find("PONG"), std::string::npos) << out;
  // HTTP/1.0 with Transfer-Encoding is served once, and then the connection ends.
  const std::string http10 =
      "POST /unrouted HTTP/1.0\r\nConnection: keep-alive\r\nTransfer-Encoding: chunked\r\n\r\n";
  out = raw_exchange(app_->port(), http10 + chunked_body + next);
  // The reply may carry either version number, so both are counted. The request's keep-alive must
  // not be honoured, or `next` would be answered too.
  EXPECT_EQ(count(out, "HTTP/1.0 200 OK") + count(out, "HTTP/1.1 200 OK"), 1u) << out;
  EXPECT_EQ(out.find("PONG"), std::string::npos);
}

// Reads a "Vm...:" line of /proc/<pid>/status in KiB.
long vm_kib(pid_t pid, const std::string& field) {
  // A line looks like "VmHWM:   5120 kB": stol skips the blanks after the colon and stops before
  // the unit, giving 5120. The result is -1 when the process is gone or the field is absent, which
  // callers must rule out before subtracting.
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
  }
  return -1;
}

// The sanitizer build keeps freed memory aside for a while; it must not count as held.
void keep_little_freed_memory(AppProcess& app) {
  // Options already set are kept and the new one joined with a colon: "a=1" becomes
  // "a=1:quarantine_size_mb=4". It has to be called before start_httpd(), because the server reads
  // its environment at start.
  const char* asan = std::getenv("ASAN_OPTIONS");
  app.set_env("ASAN_OPTIONS",
              std::string(asan ? asan : "") + (asan && *asan ? ":" : "") + "quarantine_size_mb=4");
}

// 64 MiB lies far above what ordinary requests need and far below what the floods would take if
// stored: over 500 MB of headers for one stream, or 200 MiB of bodies.
constexpr long kMemoryGrowthLimitKib = 64 * 1024;

TEST(Http2Floods, ACompressedHeaderFloodIsRefusedWithoutTheMemory) {
  AppProcess app;
  keep_little_freed_memory(app);
  ASSERT_TRUE(app.start_httpd()) << app.server_err();
  // A first HTTP/2 request before the baseline keeps one-time allocations out of the growth
  // measured later.
  EXPECT_EQ(send(app, "GET", "/state/ping", true).body, "PONG");
  // VmHWM is the peak of resident memory, so a rise that is freed again before the second reading
  // still counts.
  long before = vm_kib(app.pid(), "VmHWM");
  ASSERT_GT(before, 0);
  // One field of 4,000 bytes in the dynamic table, then a 130 KB block of one-byte
  // references to it per stream: over 500 MB of decoded header per stream.
  constexpr uint32_t kStreams = 4;
  std::string bytes = h2::opening();
  for (uint32_t i = 0; i < kStreams; ++i) {
    std::string block = h2::request_fields("GET", "/state/ping");
    // The long field is sent once, on the first stream. The compression table belongs to the
    // connection, so later streams can refer to it at one byte a time.
    if (i == 0) block += h2::literal("x-flood", std::string(4000, 'f'), true);
    // A set high bit marks an indexed field. Indexes 1 to 61 are the static table, so 62 is the
    // newest dynamic entry, here x-flood: 130,000 references of 4,000 bytes each decode to 520 MB.
    block += std::string(130000, static_cast<char>(0x80 | 62));
    bytes += h2::header_frames(2 * i + 1, block, true);
  }
  // The floods use streams 1, 3, 5 and 7, and this ordinary request uses 9. Its PONG shows that
  // refusing the floods left the connection and its shared compression table usable.
  bytes += h2::header_frames(2 * kStreams + 1, h2::request_fields("GET", "/state/ping"), true);
  h2::Socket s(static_cast<uint16_t>(app.port()));
  ASSERT_TRUE(s.send(bytes));
  // The predicate decodes everything received so far and ends the read once stream 9 has ended; 60
  // seconds is the upper bound, not a wait.
  h2::Replies r = h2::decode(h2::parse_frames(s.read(60s, [](const std::string& got) {
    return h2::decode(h2::parse_frames(got)).streams[2 * kStreams + 1].ended;
  })));
  for (uint32_t i = 0; i < kStreams; ++i) {
    EXPECT_EQ(r.streams[2 * i + 1].status, 400) << i;
    EXPECT_EQ(r.streams[2 * i + 1].data, "Bad Request: header limit exceeded") << i;
  }
  EXPECT_EQ(r.streams[2 * kStreams + 1].data, "PONG");
  long after = vm_kib(app.pid(), "VmHWM");
  EXPECT_LT(after - before, kMemoryGrowthLimitKib) << before << " KiB, then " << after << " KiB";
}

// Two outcomes are told apart: a list over the limit costs its own stream a 400, while a field the
// decoder cannot take costs the whole connection. Status 0 in the table means that the stream got
// no reply.
TEST(Http2Floods, HeaderListsPastTheLimitAreRefused) {
  AppProcess app;
  ASSERT_TRUE(app.start_httpd()) << app.server_err();
  const std::string fields = h2::request_fields("GET", "/state/ping");
  // The HTTP/2 error code COMPRESSION_ERROR, expected in the GOAWAY frame.
  constexpr uint32_t kCompressionError = 9;
  struct {
    std::string name, block;
    int status;
    std::optional<uint32_t> goaway;
  } cases[] = {
      {"10,000 headers",
       [&] {
         std::string b = fields;
         // The names cycle through x-h0 to x-h9. Names and values add up to just 50,000 bytes,
         // less than the single 60 KB header that is accepted below, so the limit is not on the
         // length of the text alone.
         for (int i = 0; i < 10000; ++i) b += h2::literal("x-h" + std::to_string(i % 10), "v");
         return b;
       }(),
       400, std::nullopt},
      {"a 60 KB header", fields + h2::literal("x-big", std::string(60 * 1024, 'a')), 200,
       std::nullopt},
      {"two 40 KB headers",
       fields + h2::literal("x-a", std::string(40 * 1024, 'a')) +
           h2::literal("x-b", std::string(40 * 1024, 'b')),
       400, std::nullopt},
      // Past what the header decoder takes as one field: the connection is refused.
      {"a 70 KB header", fields + h2::literal("x-big", std::string(70 * 1024, 'a')), 0,
       kCompressionError},
  };
  for (const auto& c : cases) {
    h2::Socket s(static_cast<uint16_t>(app.port()));
    ASSERT_TRUE(s.send(h2::opening() + h2::header_frames(1, c.block, true)));
    h2::Replies r = h2::decode(h2::parse_frames(s.read(10s, [](const std::string& got) {
      auto d = h2::decode(h2::parse_frames(got));
      // Either event ends the read. When the connection is refused stream 1 does not end, and
      // waiting for it alone would use up the ten seconds.
      return d.streams[1].ended || d.goaway.has_value();
    })));
    EXPECT_EQ(r.streams[1].status, c.status) << c.name;
    EXPECT_EQ(r.goaway, c.goaway) << c.name;
  }
}

TEST(Http2Floods, BodiesOfManyStreamsAreNotAllHeldAtOnce) {
  // 100 streams of 2 MiB on one connection, to a route that reads its body and to one
  // that reads none.
  struct {
    std::string name, path;
    std::vector<std::pair<std::string, std::string>> headers;
  } cases[] = {
      {"a route that reads its body", "/api/user/login", {{"content-type", "application/json"}}},
      {"a route that reads no body", "/unrouted", {}},
  };
  for (const auto& c : cases) {
    AppProcess app;
    keep_little_freed_memory(app);
    ASSERT_TRUE(app.start_httpd()) << app.server_err();
    // This is the warm-up before the baseline, on the same route. The login route also answers 200
    // for a body it rejects, so the status checks below hold for bodies that are not JSON.
    EXPECT_EQ(send(app, "POST", c.path, true, {"Content-Type: application/json"}, "{}").status,
              200);
    long before = vm_kib(app.pid(), "VmHWM");
    h2::Client client(static_cast<uint16_t>(app.port()));
    ASSERT_TRUE(client.connected());
    std::vector<int32_t> ids;
    for (int i = 0; i < 100; ++i) {
      // Not JSON from the first byte: the handler's own work stays small.
      ids.push_back(client.request_filled("POST", c.path, "x", 2 * 1024 * 1024, ' ', c.headers));
    }
    ASSERT_TRUE(client.run(120s)) << c.name;
    for (int32_t id : ids) EXPECT_EQ(client.result(id).status, 200) << c.name << " " << id;
    // All 209,715,200 bytes must have been sent. Without this check, a server that cut the bodies
    // short would pass the memory limit below.
    EXPECT_EQ(client.body_bytes_sent(), 100u * 2 * 1024 * 1024) << c.name;
    long after = vm_kib(app.pid(), "VmHWM");
    EXPECT_LT(after - before, kMemoryGrowthLimitKib)
        << c.name << ": " << before << " KiB, then " << after << " KiB";
  }
}

// Raises this process's descriptor limit to `wanted` if the hard limit allows.
bool allow_open_files(rlim_t wanted) {
  // The soft limit is raised at most to the hard one, which is left alone. The change applies to
  // the whole test process and is not undone afterwards.
  rlimit l{};
  if (::getrlimit(RLIMIT_NOFILE, &l) != 0) return false;
  if (l.rlim_cur >= wanted) return true;
  if (l.rlim_max < wanted) return false;
  l.rlim_cur = wanted;
  return ::setrlimit(RLIMIT_NOFILE, &l) == 0;
}

// A connection that sends part of something and then nothing; null when that failed.
std::unique_ptr<RawSocket> open_slow(int port, const std::string& bytes) {
  // The caller owns the socket and must keep the pointer: destroying it would end the slow client.
  auto s = std::make_unique<RawSocket>(port);
  if (!s->send(bytes)) return nullptr;
  return s;
}

TEST(SlowClients, TwoThousandAreHeldWhileANormalClientIsAnswered) {
  constexpr int kSlow = 2000;
  // The 200 beyond the slow sockets leave room for the files, pipes and normal connections of this
  // process.
  if (!allow_open_files(kSlow + 200)) GTEST_SKIP() << "this process may not open 2,200 files";
  const std::string kinds[] = {
      "GET /state/ping HTTP/1.1\r\nHost: x\r\n",      // half a head
      "GET /state/ping HTTP/1.1\r\nHost: x\r\n\r\n",  // then idle, kept alive
      "PRI * HTTP/2.0\r\n",                           // half a preface
      std::string(h2::kPreface),                      // a preface without settings
      // A body that stops: its handler is busy reading and is never chosen to go.
      "POST /api/user/login HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
      "Content-Length: 100\r\n\r\n{",
  };
  // The bounds say how many slow clients may still be connected at the end. With descriptors to
  // spare nearly all must stay, at least 1,950 of 2,000; with 1,024 the server has to let some go,
  // yet may not drop below 300.
  struct {
    std::string name;
    unsigned long open_files;  // 0: the test's own
    std::string max_connections;
    int held_at_least, held_at_most;
  } cases[] = {
      {"with descriptors to spare", 0, "", kSlow - 50, kSlow},
      {"with 1,024 descriptors", 1024, "", 300, 1024},
      {"with 1,024 descriptors and no connection limit below them", 1024, "4000", 300, 1024},
  };
  for (const auto& c : cases) {
#ifdef __SANITIZE_ADDRESS__
    // Out of descriptors, the sanitizers cannot probe memory (they need a pipe for it)
    // and stop the server with a false report: that case runs in plain builds only.
    if (!c.max_connections.empty()) continue;
#endif
    AppProcess app;
    // Deadlines far beyond the test: what it shows holds while every slow client waits.
    for (std::string key : {"HEAD", "BODY", "IDLE"})
      app.set_env("KIVORA_HTTP_" + key + "_TIMEOUT", "60");
    if (c.open_files) app.set_open_files_limit(c.open_files);
    if (!c.max_connections.empty()) app.set_env("KIVORA_HTTP_MAX_CONNECTIONS", c.max_connections);
    ASSERT_TRUE(app.start_httpd()) << app.server_err();
    std::vector<std::unique_ptr<RawSocket>> slow;
    for (int i = 0; i < kSlow; ++i) {
      // The index runs through the five kinds in turn, so 2,000 connections make 400 of each,
      // mixed evenly in order of arrival.
      slow.push_back(open_slow(app.port(), kinds[static_cast<size_t>(i) % std::size(kinds)]));
      ASSERT_NE(slow.back(), nullptr) << c.name << " " << i;
    }
    // The normal clients speak over plain sockets: this process holds descriptors
    // past what select() can watch.
    auto start = Clock::now();
    // Both normal clients connect after all the slow ones, when the server is at its fullest.
    h2::Socket h1(static_cast<uint16_t>(app.port()));
    h1.send("GET /state/ping HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    // Without a predicate the read lasts until the server closes, which the request asked for, or
    // until 20 seconds have passed.
    std::string h1_reply = h1.read(20s);
    h2::Socket h2c(static_cast<uint16_t>(app.port()));
    h2c.send(h2::opening() + h2::header_frames(1, h2::request_fields("GET", "/state/ping"), true));
    h2::Replies h2_reply = h2::decode(h2::parse_frames(h2c.read(20s, [](const std::string& got) {
      return h2::decode(h2::parse_frames(got)).streams[1].ended;
    })));
    auto took = Clock::now() - start;
    EXPECT_NE(h1_reply.find("PONG"), std::string::npos) << c.name;
    EXPECT_EQ(h2_reply.streams[1].data, "PONG") << c.name;
    // Well before the slow clients' 60 s deadlines: the answer did not wait for one of
    // them to end. (With 2,000 clients held it takes 5-8 s in the sanitizer build, more
    // on a busy machine; how fast it is belongs to the benchmarks.)
    EXPECT_LT(took, 30s) << c.name;
    int held = 0;
    // Counted after both normal replies, so the figure includes whatever the server closed to make
    // room for them.
    for (auto& s : slow) held += s->closed_by_server() ? 0 : 1;
    EXPECT_GE(held, c.held_at_least) << c.name;
    EXPECT_LE(held, c.held_at_most) << c.name;
    slow.clear();
    // Failures to accept are reported, not each one.
    EXPECT_LE(count(app.server_out(), "accept failed"), 3u) << c.name;
  }
}

// Each window is narrow enough to tell which deadline fired. Half a head must be cut between 400
// and 900 ms, around its 0.5 s and before the idle limit of 1 s; the idle cases must last at least
// 900 ms and less than 2 s.
TEST(SlowClients, TheDeadlinesAreTheConfiguredOnes) {
  AppProcess app;
  // One from a configuration file (a number there), one from the environment.
  app.write_conf("limits.toml", "http_head_timeout = 0.5\n");
  app.set_env("KIVORA_HTTP_IDLE_TIMEOUT", "1");
  ASSERT_TRUE(app.start_httpd()) << app.server_err();
  struct {
    std::string name, bytes;
    std::chrono::milliseconds at_least, below;
  } cases[] = {
      {"half a head", "GET /state/ping HTTP/1.1\r\nHost: x\r\n", 400ms, 900ms},
      {"idle after a reply", "GET /state/ping HTTP/1.1\r\nHost: x\r\n\r\n", 900ms, 2s},
      {"HTTP/2 without a stream", h2::opening(), 900ms, 2s},
  };
  for (const auto& c : cases) {
    h2::Socket s(static_cast<uint16_t>(app.port()));
    auto start = Clock::now();
    ASSERT_TRUE(s.send(c.bytes));
    // Five seconds is longer than any window, so a server that does not close the connection fails
    // the checks below and does not hang the test.
    s.read(5s);
    auto took = Clock::now() - start;
    // Tells a close by the server from a read that simply ran out of time.
    EXPECT_TRUE(s.closed()) << c.name;
    EXPECT_GE(took, c.at_least) << c.name;
    EXPECT_LT(took, c.below) << c.name;
  }
}

}  // namespace
