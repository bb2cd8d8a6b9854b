// The web frame of the real server: routes, fallback, layers, HEAD, 405, base URL,
// start-up refusals, shutdown, bad input and HTTP/2.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <sstream>

#include "tests/support/app_process.hpp"
#include "tests/support/http_client.hpp"

using kiv_test::AppProcess;
using kiv_test::HttpRequest;
using kiv_test::HttpResponse;

namespace {

constexpr std::string_view kH2Preface = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";

std::string asset(const std::string& name) {
  std::ifstream in(std::string(KIV_ASSETS_DIR) + "/" + name, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

const std::vector<std::string> kVary = {"origin", "access-control-request-method",
                                        "access-control-request-headers"};

void expect_cors(const HttpResponse& r, const std::string& what) {
  EXPECT_EQ(r.header("access-control-allow-origin"), "*") << what;
  EXPECT_EQ(r.header_values("vary"), kVary) << what;
}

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

// Sends raw bytes on a fresh connection and reads until the server closes it (or 5 s).
std::string raw_exchange(int port, const std::string& bytes) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  timeval tv{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return "<connect failed>";
  }
  size_t sent = 0;
  while (sent < bytes.size()) {
    ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<size_t>(n);
  }
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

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

TEST_F(Served, UnroutedPathsAnswerTheFrontEndPage) {
  const std::string page = asset("fe/index.html");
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

TEST_F(Served, FrontEndFilesAreServedWithTheTypeOfTheirExtension) {
  for (std::string path : {"/static/assets/js/index.js", "/assets/js/index.js"}) {
    HttpResponse r = send(*app_, "GET", path);
    EXPECT_EQ(r.status, 200) << path;
    EXPECT_EQ(r.header("content-type"), "application/javascript") << path;
    EXPECT_EQ(r.body, asset("fe/assets/js/index.js")) << path;
    EXPECT_EQ(r.header("cache-control"), "") << path;
    EXPECT_EQ(r.header("last-modified"), "") << path;
    EXPECT_EQ(r.header("etag"), "") << path;
  }
  HttpResponse css = send(*app_, "GET", "/static/assets/css/index.css");
  EXPECT_EQ(css.header("content-type"), "text/css");
}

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
  for (std::string path : {"/state/ping", "/", "/static/assets/js/index.js"}) {
    HttpResponse get = send(*app_, "GET", path);
    HttpResponse head = send(*app_, "HEAD", path);
    EXPECT_EQ(head.status, 200) << path;
    EXPECT_EQ(head.body, "") << path;
    EXPECT_EQ(head.headers, get.headers) << path;
    EXPECT_EQ(head.header("content-length"), std::to_string(get.body.size())) << path;
  }
}

TEST_F(Served, Http2PriorKnowledgeGetsTheSameAnswers) {
  struct {
    std::string method, path;
  } cases[] = {
      {"GET", "/state/ping"},
      {"GET", "/"},
      {"GET", "/static/assets/js/index.js"},
      {"GET", "/static/assets/missing.js"},
      {"OPTIONS", "/api/x"},
      {"PUT", "/state/ping"},
      {"HEAD", "/state/ping"},
      {"POST", "/unrouted"},
  };
  for (const auto& c : cases) {
    HttpResponse h1 = send(*app_, c.method, c.path);
    HttpResponse h2 = send(*app_, c.method, c.path, true);
    EXPECT_EQ(h2.http_version, "2") << c.path;
    EXPECT_EQ(h2.status, h1.status) << c.method << " " << c.path;
    EXPECT_EQ(h2.body, h1.body) << c.method << " " << c.path;
    EXPECT_EQ(h2.headers, h1.headers) << c.method << " " << c.path;
  }
}

// An HTTP/2 frame: 24-bit length, type, flags, 31-bit stream id, payload.
std::string h2_frame(uint8_t type, uint8_t flags, uint32_t stream, const std::string& payload) {
  std::string f;
  f += static_cast<char>((payload.size() >> 16) & 0xff);
  f += static_cast<char>((payload.size() >> 8) & 0xff);
  f += static_cast<char>(payload.size() & 0xff);
  f += static_cast<char>(type);
  f += static_cast<char>(flags);
  for (int shift : {24, 16, 8, 0}) f += static_cast<char>((stream >> shift) & 0xff);
  return f + payload;
}

// A request head in HPACK literals without indexing (no Huffman coding).
std::string h2_request_head(const std::string& path) {
  std::string out;
  for (auto [n, v] : {std::pair<std::string, std::string>{":method", "GET"},
                      {":path", path},
                      {":scheme", "http"},
                      {":authority", "x"}}) {
    out += '\0';
    out += static_cast<char>(n.size());
    out += n;
    out += static_cast<char>(v.size());
    out += v;
  }
  return out;
}

TEST_F(Served, Http2StreamsRunSideBySideOnOneConnection) {
  // curl of this Debian release cannot reuse a prior-knowledge connection, so two
  // streams are opened at once by hand and their DATA frames collected.
  std::string out = raw_exchange(
      app_->port(), std::string(kH2Preface) + h2_frame(4, 0, 0, "") +
                        h2_frame(1, 5, 1, h2_request_head("/state/ping")) +
                        h2_frame(1, 5, 3, h2_request_head("/static/assets/css/index.css")) +
                        h2_frame(7, 0, 0, std::string(8, '\0')));  // GOAWAY: then close
  std::map<uint32_t, std::string> data;
  std::map<uint32_t, bool> ended;
  for (size_t at = 0; at + 9 <= out.size();) {
    size_t len = (static_cast<unsigned char>(out[at]) << 16) |
                 (static_cast<unsigned char>(out[at + 1]) << 8) |
                 static_cast<unsigned char>(out[at + 2]);
    uint8_t type = out[at + 3], flags = out[at + 4];
    uint32_t stream = 0;
    for (int i = 5; i < 9; ++i) stream = (stream << 8) | static_cast<unsigned char>(out[at + i]);
    stream &= 0x7fffffff;
    if (type == 0) data[stream] += out.substr(at + 9, len);
    if ((type == 0 || type == 1) && (flags & 1)) ended[stream] = true;
    at += 9 + len;
  }
  EXPECT_EQ(data[1], "PONG");
  EXPECT_EQ(data[3], asset("fe/assets/css/index.css"));
  EXPECT_TRUE(ended[1] && ended[3]);
}

TEST_F(Served, KeepAliveServesPipelinedRequestsOnOneConnection) {
  std::string out =
      raw_exchange(app_->port(),
                   "GET /state/ping HTTP/1.1\r\nHost: x\r\n\r\n"
                   "HEAD /state/ping HTTP/1.1\r\nHost: x\r\n\r\n"
                   "GET /state/ping HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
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
  EXPECT_EQ(r.header("connection"), "close");
  EXPECT_EQ(send(*app_, "POST", "/unrouted", true, {}, body).status, 200);
}

TEST(BaseUrl, MovesEveryRouteBelowIt) {
  for (std::string base : {"/notes", "/notes/", "/notes//"}) {
    AppProcess app;
    app.set_env("KIVORA_BASE_URL", base);
    ASSERT_TRUE(app.start_httpd()) << app.server_err();
    EXPECT_EQ(send(app, "GET", "/notes/state/ping").body, "PONG") << base;
    EXPECT_EQ(send(app, "GET", "/notes/static/assets/js/index.js").header("content-type"),
              "application/javascript");
    const std::string page = asset("fe/index.html");
    for (std::string path :
         {"/state/ping", "/notes", "/notes/", "/notes/assets/app.js", "/other"}) {
      HttpResponse r = send(app, "GET", path);
      EXPECT_EQ(r.status, 200) << path;
      EXPECT_EQ(r.body, page) << base << " " << path;
    }
    // The fallback sees the path without the base URL.
    EXPECT_EQ(send(app, "GET", "/notes/assets/js/index.js").body, asset("fe/assets/js/index.js"));
    EXPECT_EQ(send(app, "GET", "/assets/js/index.js").body, asset("fe/assets/js/index.js"));
  }
}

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
  };
  for (const auto& c : cases) {
    AppProcess app;
    app.set_env(c.name, c.value);
    auto r = app.run({"httpd"});
    EXPECT_EQ(r.exit_code, 101) << c.value;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.value << ": " << r.err;
  }
}

TEST(StartUp, AnAddressInUseStopsWithTheBindError) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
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

TEST(StartUp, PortZeroIsPublishedAsGiven) {
  AppProcess app;
  app.set_env("KIVORA_LISTEN", "127.0.0.1:0");
  // The fixture waits for its own port, which this server does not use.
  app.start_httpd(1);
  auto r = app.stop(SIGTERM);
  EXPECT_NE(r.out.find("listening on 127.0.0.1:0"), std::string::npos) << r.out;
}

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

}  // namespace
