// The server on real sockets: body limits, 100-continue, connections that close after
// a body nobody read, deadlines for slow clients, the connection table, the bounds
// of HTTP/2 header lists and bodies, and streamed replies.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <thread>

#include "tests/support/raw_socket.hpp"
#include "web/body_stream.hpp"
#include "web/handler.hpp"
#include "web/router.hpp"
#include "web/server.hpp"
#include "web/testing_h2.hpp"

namespace web {
namespace {

using namespace std::chrono_literals;
namespace h2 = testing::h2;
using Clock = std::chrono::steady_clock;

// Handlers that hold their reply wait until a test lets them go (10 s at most).
std::atomic<bool> g_release{false};

asio::awaitable<void> sleep_for(std::chrono::milliseconds time) {
  asio::steady_timer timer(co_await asio::this_coro::executor, time);
  co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
}

asio::awaitable<void> wait_for_release() {
  for (int i = 0; i < 1000 && !g_release.load(); ++i) co_await sleep_for(10ms);
}

asio::awaitable<Response> echo_size(RequestContext& ctx) {
  auto body = co_await ctx.read_body();
  co_return make_reply(
      200, kTextPlainUtf8,
      body.ok() ? "read " + std::to_string(body->size()) : body.error().one_line());
}

asio::awaitable<Response> ignore_body(RequestContext&) {
  co_return make_reply(200, kTextPlainUtf8, "ignored");
}

asio::awaitable<Response> pong(RequestContext&) {
  co_return make_reply(200, kTextPlainUtf8, "pong");
}

// Replies after a while without reading the body.
asio::awaitable<Response> hold(RequestContext&) {
  co_await wait_for_release();
  co_return make_reply(200, kTextPlainUtf8, "held");
}

// Reads the body and keeps it until released.
asio::awaitable<Response> read_and_hold(RequestContext& ctx) {
  auto body = co_await ctx.read_body();
  co_await wait_for_release();
  co_return make_reply(
      200, kTextPlainUtf8,
      body.ok() ? "read " + std::to_string(body->size()) : body.error().one_line());
}

asio::awaitable<Response> slow(RequestContext&) {
  co_await sleep_for(1500ms);
  co_return make_reply(200, kTextPlainUtf8, "slow");
}

// The byte at `offset` of every streamed test body: no two pieces look alike, so a
// piece sent twice, lost or out of order shows.
char pattern_at(uint64_t offset) { return static_cast<char>((offset * 31 + offset / 4093) & 0xff); }

std::string pattern(uint64_t from, size_t n) {
  std::string out(n, '\0');
  for (size_t i = 0; i < n; ++i) out[i] = pattern_at(from + i);
  return out;
}

// A file of the pattern, removed when the process ends.
class PatternFile {
 public:
  explicit PatternFile(uint64_t size) : size_(size) {
    char name[] = "/tmp/kiv-stream-XXXXXX";
    int fd = ::mkstemp(name);
    path_ = name;
    for (uint64_t at = 0; at < size;) {
      std::string block = pattern(at, static_cast<size_t>(std::min<uint64_t>(1 << 20, size - at)));
      EXPECT_EQ(::write(fd, block.data(), block.size()), static_cast<ssize_t>(block.size()));
      at += block.size();
    }
    ::close(fd);
  }
  ~PatternFile() { ::unlink(path_.c_str()); }
  const std::string& path() const { return path_; }
  uint64_t size() const { return size_; }

 private:
  std::string path_;
  uint64_t size_;
};

constexpr uint64_t kBigFile = 20 * 1024 * 1024;
const PatternFile& big_file() {
  static PatternFile file(kBigFile);
  return file;
}

// Descriptors of this process open on `path`.
int descriptors_on(const std::string& path) {
  int n = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    if (std::filesystem::read_symlink(entry.path(), ec) == path) ++n;
  }
  return n;
}

asio::awaitable<Response> stream_file(RequestContext&) {
  auto body = co_await open_file_body(big_file().path());
  if (!body.ok()) co_return make_reply(500, kTextPlainUtf8, body.error().one_line());
  Response res(200);
  res.headers().add("Content-Type", "application/octet-stream");
  res.set_stream(std::move(body).value());
  co_return res;
}

// Bytes 1000..1999 of the big file.
asio::awaitable<Response> stream_range(RequestContext&) {
  auto body = co_await open_file_body(big_file().path(), 1000, 1000);
  if (!body.ok()) co_return make_reply(500, kTextPlainUtf8, body.error().one_line());
  Response res(206);
  res.set_stream(std::move(body).value());
  co_return res;
}

constexpr uint64_t kMedium = 1024 * 1024;
asio::awaitable<Response> stream_medium(RequestContext&) {
  auto body = co_await open_file_body(big_file().path(), 0, kMedium);
  if (!body.ok()) co_return make_reply(500, kTextPlainUtf8, body.error().one_line());
  Response res(200);
  res.set_stream(std::move(body).value());
  co_return res;
}

// A generated body: `pieces` pieces of the pattern, 1000 bytes each, then the end, or
// a failure in place of piece `fail_at`. `declared` is the length it announces.
struct Script {
  int pieces;
  std::optional<int> fail_at;
  std::optional<uint64_t> declared;
};
constexpr size_t kScriptPiece = 1000;

Handler scripted(Script script) {
  return [script](RequestContext&) -> asio::awaitable<Response> {
    Response res(200);
    res.set_stream(generated_body(
        [script, i = 0]() mutable -> asio::awaitable<base::Result<Piece>> {
          if (script.fail_at == i) co_return base::Error("the source broke");
          if (i == script.pieces) co_return Piece();
          // A pause now and then: the next piece is not always ready at once.
          if (i % 7 == 3) co_await sleep_for(1ms);
          co_return Piece(pattern(kScriptPiece * static_cast<size_t>(i++), kScriptPiece));
        },
        script.declared));
    co_return res;
  };
}

// Reads the body in pieces of at most kLivePiece bytes and checks them against the
// pattern: replies with the count of bytes and the largest piece, or the read's error.
constexpr size_t kLivePiece = 4096;
// Reads in pieces that ended in a failure, and the last failure's text.
std::atomic<int> g_piece_failures{0};
std::mutex g_piece_failure_mutex;
std::string g_piece_failure;

asio::awaitable<Response> read_pieces(RequestContext& ctx) {
  BodyReader reader = ctx.body_reader();
  uint64_t total = 0;
  size_t largest = 0;
  bool matches = true;
  for (;;) {
    auto piece = co_await reader.next(kLivePiece);
    if (!piece.ok()) {
      {
        std::lock_guard lock(g_piece_failure_mutex);
        g_piece_failure = piece.error().one_line();
      }
      ++g_piece_failures;
      co_return make_reply(200, kTextPlainUtf8, piece.error().one_line());
    }
    if (piece->empty()) break;
    largest = std::max(largest, piece->size());
    for (char c : *piece) matches = matches && c == pattern_at(total++);
  }
  // The end stays the end.
  auto again = co_await reader.next(kLivePiece);
  bool ended = again.ok() && again->empty();
  co_return make_reply(200, kTextPlainUtf8,
                       "pieces " + std::to_string(total) + " largest " + std::to_string(largest) +
                           (matches ? "" : " mismatch") + (ended ? "" : " not-ended"));
}

// Reads a piece, then asks for the whole body, then for a piece again.
asio::awaitable<Response> piece_then_whole(RequestContext& ctx) {
  auto piece = co_await ctx.body_reader().next(10);
  auto whole = co_await ctx.read_body();
  co_return make_reply(200, kTextPlainUtf8,
                       (piece.ok() ? *piece : piece.error().one_line()) + "|" +
                           (whole.ok() ? "whole" : whole.error().one_line()));
}

// Reads the body whole, then asks for a piece.
asio::awaitable<Response> whole_then_piece(RequestContext& ctx) {
  auto whole = co_await ctx.read_body();
  auto piece = co_await ctx.body_reader().next(10);
  co_return make_reply(200, kTextPlainUtf8,
                       (whole.ok() ? *whole : whole.error().one_line()) + "|" +
                           (piece.ok() ? "piece" : piece.error().one_line()));
}

// Servers of this process, on one runtime, until every test has run.
class Servers : public ::testing::Environment {
 public:
  static uint16_t start(const ConnectionLimits& limits) {
    Runtime* rt = Runtime::current();
    if (rt == nullptr) rt = Runtime::build(2).value();
    auto server = Server::bind(*rt, SocketAddr{"127.0.0.1", 0, false}, limits);
    EXPECT_TRUE(server.ok()) << server.error().one_line();
    if (!server.ok()) return 0;
    // Kept until the runtime stops: connections may be served until then.
    Server* s = servers_.emplace_back(std::move(server).value()).get();
    Router r;
    r.post("/echo", echo_size)
        .post("/ignore", ignore_body)
        .get("/ping", pong)
        .post("/hold", hold)
        .post("/read-hold", read_and_hold)
        .post("/pieces", read_pieces)
        .post("/piece-then-whole", piece_then_whole)
        .post("/whole-then-piece", whole_then_piece)
        .get("/slow", slow)
        .get("/stream/file", stream_file)
        .get("/stream/range", stream_range)
        .get("/stream/medium", stream_medium)
        .get("/stream/unknown", scripted({50, std::nullopt, std::nullopt}))
        .get("/stream/empty", scripted({0, std::nullopt, std::nullopt}))
        .get("/stream/broken", scripted({50, 3, std::nullopt}))
        .get("/stream/broken-known", scripted({50, 3, 50 * kScriptPiece}))
        .get("/stream/too-long", scripted({50, std::nullopt, 10 * kScriptPiece}))
        .get("/stream/too-short", scripted({5, std::nullopt, 50 * kScriptPiece}));
    Service service = std::move(r).into_service().value();
    threads_.emplace_back([s, service] { (void)s->serve(service); });
    return s->local_port();
  }

  void TearDown() override {
    if (Runtime* rt = Runtime::current()) rt->io().stop();
    for (auto& t : threads_) t.join();
    threads_.clear();
    servers_.clear();
  }

 private:
  static std::vector<std::thread> threads_;
  static std::vector<std::unique_ptr<Server>> servers_;
};
std::vector<std::thread> Servers::threads_;
std::vector<std::unique_ptr<Server>> Servers::servers_;
const auto* const kServers = ::testing::AddGlobalTestEnvironment(new Servers);

ConnectionLimits limits(std::chrono::milliseconds timeout, size_t max_connections = 0) {
  ConnectionLimits l;
  l.head_timeout = l.body_timeout = l.idle_timeout = timeout;
  l.max_connections = max_connections;
  return l;
}

// A server with timeouts no test waits for.
uint16_t patient_server() {
  static uint16_t port = Servers::start(limits(30s));
  return port;
}

// A server that gives every client half a second.
constexpr auto kShort = 500ms;
uint16_t hasty_server() {
  static uint16_t port = Servers::start(limits(kShort));
  return port;
}

class LiveServer : public ::testing::Test {
 protected:
  // Sends `bytes`, reads until the server closes or `stop_after` turns up (5 s at most).
  static std::string exchange(const std::string& bytes, const std::string& stop_after = "") {
    return kiv_test::raw_exchange(patient_server(), bytes, 5s, stop_after);
  }

  static std::string post(const std::string& path, size_t length, const std::string& extra = "") {
    return "POST " + path + " HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(length) +
           "\r\n" + extra + "\r\n" + std::string(length, 'x');
  }
};

TEST_F(LiveServer, BodyLimitIsInclusive) {
  std::string at = exchange(post("/echo", kBodyLimit, "Connection: close\r\n"));
  EXPECT_NE(at.find("read 2097152"), std::string::npos) << at.substr(0, 200);
  std::string over = exchange(post("/echo", kBodyLimit + 1));
  EXPECT_NE(over.find("length limit exceeded"), std::string::npos) << over.substr(0, 200);
  EXPECT_NE(over.find("Connection: close"), std::string::npos);
}

TEST_F(LiveServer, ChunkedBodiesCountTowardsTheLimit) {
  std::string chunk(1024 * 1024, 'y');
  char size[16];
  std::snprintf(size, sizeof size, "%zx", chunk.size());
  std::string head = "POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n";
  std::string two = head + size + "\r\n" + chunk + "\r\n" + size + "\r\n" + chunk + "\r\n0\r\n\r\n";
  EXPECT_NE(exchange(two, "read").find("read 2097152"), std::string::npos);
  std::string three = head + size + "\r\n" + chunk + "\r\n" + size + "\r\n" + chunk + "\r\n" +
                      size + "\r\n" + chunk + "\r\n0\r\n\r\n";
  EXPECT_NE(exchange(three).find("length limit exceeded"), std::string::npos);
}

TEST_F(LiveServer, ExpectContinueIsAnsweredBeforeTheBodyIsRead) {
  // The client waits for "100 Continue" before it sends the body.
  kiv_test::RawSocket s(patient_server());
  ASSERT_TRUE(s.connected());
  ASSERT_TRUE(s.send(
      "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\nExpect: 100-continue\r\n\r\n"));
  const std::string kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
  std::string interim = s.read(5s, [&](const std::string& got) { return got.size() >= kContinue.size(); });
  EXPECT_EQ(interim, kContinue);
  ASSERT_TRUE(s.send("abc"));
  std::string reply = s.read(5s, [](const std::string& got) { return got.find("read 3") != std::string::npos; });
  EXPECT_NE(reply.find("read 3"), std::string::npos) << reply;
}

TEST_F(LiveServer, ABodyNobodyReadEndsKeepAliveButNotTheReply) {
  std::string out = exchange(post("/ignore", 100000) + "GET /next HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_NE(out.find("ignored"), std::string::npos);
  EXPECT_NE(out.find("Connection: close"), std::string::npos);
  EXPECT_EQ(out.find("HTTP/1.1", 10), std::string::npos) << "the next request was served";
  // No body at all: the connection stays open for the next request.
  std::string kept =
      exchange("POST /ignore HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n" +
               std::string("POST /ignore HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"));
  size_t first = kept.find("ignored");
  ASSERT_NE(first, std::string::npos) << kept;
  EXPECT_NE(kept.find("ignored", first + 1), std::string::npos) << kept;
}

// How a connection ended: whether the server closed it and after how long.
struct Ending {
  bool closed = false;
  std::chrono::milliseconds after{0};
  std::string got;
};

// Sends `bytes` to the hasty server, then nothing: the server must close the connection
// on its deadline, not at once and not much later.
Ending slow_client(const std::string& name, const std::string& bytes) {
  h2::Socket s(hasty_server());
  auto start = Clock::now();
  EXPECT_TRUE(s.send(bytes)) << name;
  Ending e;
  e.got = s.read(5s);
  e.closed = s.closed();
  e.after = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
  EXPECT_TRUE(e.closed) << name;
  EXPECT_GE(e.after, kShort * 8 / 10) << name;
  EXPECT_LT(e.after, 3s) << name;
  return e;
}

TEST(Deadlines, SlowHttp1ClientsAreClosedOnTime) {
  struct {
    std::string name, bytes;
    bool replied;
  } cases[] = {
      {"nothing sent", "", false},
      {"half a head", "GET /ping HTTP/1.1\r\nHost: x\r\n", false},
      {"announced body stops", "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\nabc",
       false},
      {"chunked body stops",
       "POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nab", false},
      {"idle after a reply", "GET /ping HTTP/1.1\r\nHost: x\r\n\r\n", true},
      {"HTTP/2 preface begun", "PRI * HTTP/2.0\r\n", false},
  };
  for (const auto& c : cases) {
    Ending e = slow_client(c.name, c.bytes);
    EXPECT_EQ(e.got.find("pong") != std::string::npos, c.replied) << c.name << ": " << e.got;
  }
}

TEST(Deadlines, AHeadThatTricklesInIsCutOffAtItsDeadline) {
  h2::Socket s(hasty_server());
  auto start = Clock::now();
  ASSERT_TRUE(s.send("GET /ping HTTP/1.1\r\nX-Slow: "));
  // A byte every 100 ms keeps every read short, but the head as a whole is late.
  while (Clock::now() - start < 3s && !s.closed()) {
    if (!s.send("a")) break;
    s.read(100ms);
  }
  auto after = Clock::now() - start;
  EXPECT_TRUE(s.closed() || !s.send("a"));
  EXPECT_LT(after, 2s);
}

TEST(Deadlines, ABodyThatKeepsArrivingIsReadWhole) {
  // Each pause is shorter than the body deadline; the whole takes four times as long.
  h2::Socket h1(hasty_server());
  ASSERT_TRUE(h1.send("POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\n"));
  h2::Socket h2c(hasty_server());
  ASSERT_TRUE(
      h2c.send(h2::opening() + h2::header_frames(1, h2::request_fields("POST", "/echo"), false)));
  for (int i = 0; i < 10; ++i) {
    std::this_thread::sleep_for(200ms);
    ASSERT_TRUE(h1.send("x"));
    ASSERT_TRUE(h2c.send(h2::data_frames(1, "x", i == 9)));
  }
  EXPECT_NE(
      h1.read(3s, [](const std::string& got) { return got.find("read") != std::string::npos; })
          .find("read 10"),
      std::string::npos);
  h2::Replies r = h2::decode(h2::parse_frames(
      h2c.read(3s, [](const std::string& got) { return got.find("read") != std::string::npos; })));
  EXPECT_EQ(r.streams[1].status, 200);
  EXPECT_EQ(r.streams[1].data, "read 10");
}

std::string settings_frame(uint16_t id, uint32_t value) {
  std::string p;
  p += static_cast<char>(id >> 8);
  p += static_cast<char>(id & 0xff);
  for (int shift : {24, 16, 8, 0}) p += static_cast<char>((value >> shift) & 0xff);
  return h2::frame(h2::kSettings, 0, 0, p);
}

TEST(Deadlines, SlowHttp2ClientsAreClosedOnTime) {
  constexpr uint32_t kNoError = 0, kCancel = 8;
  struct {
    std::string name, bytes;
    std::optional<uint32_t> goaway;        // the GOAWAY code expected, if one
    std::optional<uint32_t> stream_reset;  // the RST_STREAM code of stream 1, if one
  } cases[] = {
      {"preface without settings", std::string(h2::kPreface), std::nullopt, std::nullopt},
      {"nothing asked", h2::opening(), kNoError, std::nullopt},
      {"head never ends",
       h2::opening() + h2::header_frames(1, h2::request_fields("GET", "/ping"), true, false),
       std::nullopt, std::nullopt},
      {"body never ends",
       h2::opening() + h2::header_frames(1, h2::request_fields("POST", "/echo"), false) +
           h2::data_frames(1, "abc", false),
       kNoError, kCancel},
      // A client window of 0: the reply can never be sent.
      {"reply never taken",
       std::string(h2::kPreface) + settings_frame(4, 0) +
           h2::header_frames(1, h2::request_fields("GET", "/ping"), true),
       kNoError, kCancel},
  };
  for (const auto& c : cases) {
    Ending e = slow_client(c.name, c.bytes);
    h2::Replies r = h2::decode(h2::parse_frames(e.got));
    EXPECT_EQ(r.goaway, c.goaway) << c.name;
    EXPECT_EQ(r.streams[1].reset, c.stream_reset) << c.name;
  }
}

TEST(Crowding, PastTheConnectionLimitTheLongestWaitingConnectionMakesRoom) {
  uint16_t port = Servers::start(limits(30s, 8));
  // A connection whose request is being served is never chosen.
  h2::Socket busy(port);
  ASSERT_TRUE(busy.send("GET /slow HTTP/1.1\r\nHost: x\r\n\r\n"));
  std::this_thread::sleep_for(100ms);
  std::vector<std::unique_ptr<h2::Socket>> waiting;
  for (int i = 0; i < 20; ++i) {
    waiting.push_back(std::make_unique<h2::Socket>(port));
    ASSERT_TRUE(waiting.back()->send(i % 2 ? "GET /ping HTTP/1.1\r\n" : std::string(h2::kPreface)));
  }
  h2::Socket normal(port);
  auto start = Clock::now();
  ASSERT_TRUE(normal.send("GET /ping HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"));
  EXPECT_NE(normal.read(5s).find("pong"), std::string::npos);
  EXPECT_LT(Clock::now() - start, 1s);
  EXPECT_NE(
      busy.read(5s, [](const std::string& got) { return got.find("slow") != std::string::npos; })
          .find("slow"),
      std::string::npos);
  // The oldest went first; the newest are still held.
  for (size_t i = 0; i < 10; ++i) {
    waiting[i]->read(500ms);
    EXPECT_TRUE(waiting[i]->closed()) << i;
  }
  waiting[19]->read(100ms);
  EXPECT_FALSE(waiting[19]->closed());
}

TEST(Http2Heads, TheDecodedHeaderListIsBoundedLikeAnHttp1Head) {
  // Each field counts its name, its value and 32 bytes; the four request fields take
  // 170, a field named "x-big" 37 plus its value.
  const std::string fields = h2::request_fields("GET", "/ping");
  const size_t room = kHeaderLimit - 170 - 37;
  const std::string refused = "Bad Request: header limit exceeded";
  struct {
    std::string name, block;
    int status;
    std::string body;
  } cases[] = {
      {"at the limit", fields + h2::literal("x-big", std::string(room, 'a')), 200, "pong"},
      {"one byte past it", fields + h2::literal("x-big", std::string(room + 1, 'a')), 400, refused},
      {"10,000 small fields",
       [&] {
         // One field entered in the dynamic table, then referred to by its index.
         std::string b = fields + h2::literal("x-h", "v", true);
         for (int i = 1; i < 10000; ++i) b += h2::indexed(62);
         return b;
       }(),
       400, refused},
  };
  for (const auto& c : cases) {
    h2::Socket s(patient_server());
    // A second request on the same connection: the refusal kept the header table in step.
    ASSERT_TRUE(s.send(h2::opening() + h2::header_frames(1, c.block, true) +
                       h2::header_frames(3, fields, true)));
    h2::Replies r = h2::decode(h2::parse_frames(s.read(5s, [](const std::string& got) {
      auto d = h2::decode(h2::parse_frames(got));
      return d.streams[1].ended && d.streams[3].ended;
    })));
    EXPECT_EQ(r.streams[1].status, c.status) << c.name;
    EXPECT_EQ(r.streams[1].data, c.body) << c.name;
    EXPECT_EQ(r.streams[3].data, "pong") << c.name;
    EXPECT_FALSE(r.goaway.has_value()) << c.name;
  }
}

TEST(Http2Heads, TrailersPastTheLimitResetTheirStream) {
  h2::Socket s(patient_server());
  std::string trailers = h2::literal("x-t", "v", true);
  for (int i = 1; i < 3000; ++i) trailers += h2::indexed(62);
  ASSERT_TRUE(s.send(h2::opening() +
                     h2::header_frames(1, h2::request_fields("POST", "/echo"), false) +
                     h2::data_frames(1, "abc", false) + h2::header_frames(1, trailers, true) +
                     h2::header_frames(3, h2::request_fields("GET", "/ping"), true)));
  h2::Replies r = h2::decode(h2::parse_frames(s.read(5s, [](const std::string& got) {
    auto d = h2::decode(h2::parse_frames(got));
    return d.streams[1].reset && d.streams[3].ended;
  })));
  EXPECT_TRUE(r.streams[1].reset.has_value());
  EXPECT_EQ(r.streams[3].data, "pong");
}

TEST(Http2Bodies, ABodyNobodyReadsGetsNoMoreThanTheInitialWindow) {
  h2::Socket s(patient_server());
  ASSERT_TRUE(s.send(h2::opening() +
                     h2::header_frames(1, h2::request_fields("POST", "/hold"), false) +
                     h2::data_frames(1, std::string(65535, 'x'), false)));
  h2::Replies r = h2::decode(h2::parse_frames(s.read(300ms)));
  EXPECT_EQ(r.stream_window_updates, 0u);
  // One byte more than the window is a flow-control error of the stream alone.
  constexpr uint32_t kFlowControlError = 3;
  ASSERT_TRUE(s.send(h2::data_frames(1, "x", false) +
                     h2::header_frames(3, h2::request_fields("GET", "/ping"), true)));
  r = h2::decode(h2::parse_frames(s.read(5s, [](const std::string& got) {
    auto d = h2::decode(h2::parse_frames(got));
    return d.streams[1].reset && d.streams[3].ended;
  })));
  EXPECT_EQ(r.streams[1].reset, kFlowControlError);
  EXPECT_EQ(r.streams[3].data, "pong");
}

TEST(Http2Bodies, TheBodiesOneConnectionHoldsAreBounded) {
  // Twelve streams of 2 MiB each to a handler that reads its body and keeps it: the
  // connection takes two bodies' worth, plus what the open windows let in.
  h2::Client client(patient_server());
  ASSERT_TRUE(client.connected());
  constexpr int kStreams = 12;
  std::vector<int32_t> ids;
  for (int i = 0; i < kStreams; ++i) {
    ids.push_back(client.request_filled("POST", "/read-hold", "", kBodyLimit, 'x'));
  }
  size_t last = 0;
  for (auto until = Clock::now() + 10s; Clock::now() < until;) {
    ASSERT_TRUE(client.run(300ms, [] { return false; }));
    if (client.body_bytes_sent() == last) break;
    last = client.body_bytes_sent();
  }
  EXPECT_GE(client.body_bytes_sent(), kBodyLimit);
  EXPECT_LE(client.body_bytes_sent(), 2 * kBodyLimit + 1 + (kStreams + 1) * 65535);
  // Let go, every body is then read whole.
  g_release = true;
  ASSERT_TRUE(client.run(30s));
  for (int32_t id : ids) {
    EXPECT_EQ(client.result(id).status, 200) << id;
    EXPECT_EQ(client.result(id).data, "read 2097152") << id;
  }
}

// Checks bytes against the pattern as they arrive, without keeping them.
struct PatternCheck {
  uint64_t at = 0;
  std::optional<uint64_t> first_wrong;
  void feed(std::string_view bytes) {
    for (char c : bytes) {
      if (!first_wrong && c != pattern_at(at)) first_wrong = at;
      ++at;
    }
  }
};

// An HTTP/1.x reply read off a socket: the head kept, the body checked as it arrives.
struct StreamedReply {
  std::string head;
  PatternCheck body;
  bool closed = false;
};

// Reads a reply head, then up to `body_bytes` of body (less if the server closes),
// `limit` at most.
StreamedReply read_streamed(h2::Socket& s, uint64_t body_bytes, std::chrono::milliseconds limit) {
  StreamedReply r;
  auto deadline = Clock::now() + limit;
  char buf[65536];
  while (r.body.at < body_bytes && Clock::now() < deadline) {
    pollfd p{s.fd(), POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    ssize_t n = ::recv(s.fd(), buf, sizeof buf, 0);
    if (n <= 0) {
      r.closed = true;
      break;
    }
    std::string_view got(buf, static_cast<size_t>(n));
    if (r.head.find("\r\n\r\n") == std::string::npos) {
      r.head.append(got);
      size_t end = r.head.find("\r\n\r\n");
      if (end == std::string::npos) continue;
      got = std::string_view(r.head).substr(end + 4);
      r.body.feed(got);
      r.head.resize(end + 4);
    } else {
      r.body.feed(got);
    }
  }
  return r;
}

// The head and the body of a reply read whole, and whether the server closed.
struct WholeReply {
  std::string head, body;
  bool closed = false;
};

WholeReply exchange_whole(const std::string& request, const std::string& stop_after) {
  h2::Socket s(patient_server());
  EXPECT_TRUE(s.send(request));
  std::string got = s.read(5s, [&](const std::string& g) {
    return !stop_after.empty() && g.find(stop_after) != std::string::npos;
  });
  size_t end = got.find("\r\n\r\n");
  if (end == std::string::npos) return {got, "", s.closed()};
  return {got.substr(0, end + 4), got.substr(end + 4), s.closed()};
}

// The data of a chunked body, and whether its last chunk came.
std::pair<std::string, bool> dechunk(std::string_view b) {
  std::string out;
  for (;;) {
    size_t line = b.find("\r\n");
    if (line == std::string_view::npos) return {out, false};
    size_t size = std::stoul(std::string(b.substr(0, line)), nullptr, 16);
    if (size == 0) return {out, b.substr(line + 2) == "\r\n"};
    if (b.size() < line + 2 + size + 2) return {out, false};
    out.append(b.substr(line + 2, size));
    b.remove_prefix(line + 2 + size + 2);
  }
}

uint64_t peak_resident_kib() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stoull(line.substr(6));
  }
  return 0;
}

// Sets the peak back to what is resident now, where the kernel allows it.
void reset_peak_resident() { std::ofstream("/proc/self/clear_refs") << "5"; }

// Waits (5 s at most) until no descriptor of this process is open on `path`.
bool descriptors_closed(const std::string& path) {
  for (auto until = Clock::now() + 5s; Clock::now() < until; std::this_thread::sleep_for(10ms)) {
    if (descriptors_on(path) == 0) return true;
  }
  return false;
}

// Well under the file: a reply holds a piece or two, not the body. AddressSanitizer
// keeps every freed block in quarantine instead of reusing it, so there the small
// blocks of each piece's bookkeeping add up; a body held whole still shows plainly.
#ifdef __SANITIZE_ADDRESS__
constexpr uint64_t kPeakGrowthLimitKib = kBigFile / 1024 / 2;
#else
constexpr uint64_t kPeakGrowthLimitKib = kBigFile / 1024 / 4;
#endif

TEST(StreamedReplies, ABigFileGoesOutOverHttp1WithItsLengthInLittleMemory) {
  const PatternFile& file = big_file();
  h2::Socket s(patient_server());
  // A first, smaller reply warms up what any reply touches once (threads, caches), so
  // that what the peak shows afterwards is what the big one costs.
  ASSERT_TRUE(s.send("GET /stream/medium HTTP/1.1\r\nHost: x\r\n\r\n"));
  ASSERT_EQ(read_streamed(s, kMedium, 10s).body.at, kMedium);
  reset_peak_resident();
  uint64_t before = peak_resident_kib();
  ASSERT_TRUE(s.send("GET /stream/file HTTP/1.1\r\nHost: x\r\n\r\n"));
  StreamedReply r = read_streamed(s, file.size(), 60s);
  uint64_t growth = peak_resident_kib() - before;
  EXPECT_NE(r.head.find("Content-Length: 20971520\r\n"), std::string::npos) << r.head;
  EXPECT_EQ(r.head.find("chunked"), std::string::npos) << r.head;
  EXPECT_EQ(r.body.at, file.size());
  EXPECT_FALSE(r.body.first_wrong) << "first wrong byte at " << *r.body.first_wrong;
  EXPECT_LT(growth, kPeakGrowthLimitKib) << "peak resident memory grew by " << growth << " KiB";
  RecordProperty("peak_growth_kib", std::to_string(growth));
  // The connection goes on after the reply.
  ASSERT_TRUE(s.send("GET /ping HTTP/1.1\r\nHost: x\r\n\r\n"));
  EXPECT_NE(s.read(5s, [](const std::string& g) { return g.find("pong") != std::string::npos; })
                .find("pong"),
            std::string::npos);
  EXPECT_TRUE(descriptors_closed(file.path()));
}

TEST(StreamedReplies, ABigFileGoesOutOverHttp2WithItsLengthInLittleMemory) {
  const PatternFile& file = big_file();
  h2::Client c(patient_server());
  PatternCheck check;
  c.set_data_sink([&](int32_t, std::string_view bytes) { check.feed(bytes); });
  // Warming up as over HTTP/1.1.
  int32_t warm = c.request("GET", "/stream/medium");
  ASSERT_TRUE(c.run(10s));
  ASSERT_EQ(c.result(warm).data_bytes, kMedium);
  check = PatternCheck();
  reset_peak_resident();
  uint64_t before = peak_resident_kib();
  int32_t id = c.request("GET", "/stream/file");
  ASSERT_TRUE(c.run(60s));
  uint64_t growth = peak_resident_kib() - before;
  const auto& r = c.result(id);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.headers.count("content-length") ? r.headers.at("content-length") : "", "20971520");
  EXPECT_TRUE(r.closed);
  EXPECT_EQ(r.error, 0u);
  EXPECT_EQ(check.at, file.size());
  EXPECT_FALSE(check.first_wrong) << "first wrong byte at " << *check.first_wrong;
  EXPECT_LT(growth, kPeakGrowthLimitKib) << "peak resident memory grew by " << growth << " KiB";
  RecordProperty("peak_growth_kib", std::to_string(growth));
  EXPECT_TRUE(descriptors_closed(file.path()));
}

// Streamed bodies of every kind, whole, over HTTP/1.1, HTTP/1.0 and HTTP/2.
struct BodyCase {
  std::string path;
  int status;
  std::string body;
  bool known;  // sent with its length
};

std::vector<BodyCase> body_cases() {
  return {
      {"/stream/unknown", 200, pattern(0, 50 * kScriptPiece), false},
      {"/stream/empty", 200, "", false},
      {"/stream/range", 206, pattern(1000, 1000), true},
  };
}

TEST(StreamedReplies, BodiesOfUnknownLengthAreChunkedOverHttp11) {
  for (const auto& c : body_cases()) {
    WholeReply r = exchange_whole("GET " + c.path + " HTTP/1.1\r\nHost: x\r\n\r\n",
                                  c.known ? c.body : "\r\n0\r\n\r\n");
    EXPECT_NE(r.head.find("HTTP/1.1 " + std::to_string(c.status)), std::string::npos) << c.path;
    EXPECT_EQ(r.head.find("Connection: close"), std::string::npos) << c.path;
    if (c.known) {
      EXPECT_NE(r.head.find("Content-Length: " + std::to_string(c.body.size())), std::string::npos)
          << c.path << r.head;
      EXPECT_EQ(r.body, c.body) << c.path;
    } else {
      EXPECT_NE(r.head.find("Transfer-Encoding: chunked"), std::string::npos) << c.path << r.head;
      EXPECT_EQ(r.head.find("Content-Length"), std::string::npos) << c.path << r.head;
      auto [data, last] = dechunk(r.body);
      EXPECT_TRUE(last) << c.path;
      EXPECT_EQ(data, c.body) << c.path;
    }
  }
}

TEST(StreamedReplies, BodiesOfUnknownLengthEndWithTheConnectionOverHttp10) {
  for (const auto& c : body_cases()) {
    WholeReply r = exchange_whole("GET " + c.path + " HTTP/1.0\r\nHost: x\r\n\r\n", "");
    EXPECT_EQ(r.head.find("chunked"), std::string::npos) << c.path << r.head;
    EXPECT_EQ(r.head.find("Content-Length") != std::string::npos, c.known) << c.path << r.head;
    EXPECT_TRUE(r.closed) << c.path;
    EXPECT_EQ(r.body, c.body) << c.path;
  }
}

TEST(StreamedReplies, BodiesOfUnknownLengthGoWithoutALengthOverHttp2) {
  for (const auto& c : body_cases()) {
    h2::Client client(patient_server());
    int32_t id = client.request("GET", c.path);
    ASSERT_TRUE(client.run(5s));
    const auto& r = client.result(id);
    EXPECT_EQ(r.status, c.status) << c.path;
    EXPECT_EQ(r.error, 0u) << c.path;
    EXPECT_EQ(r.data, c.body) << c.path;
    EXPECT_EQ(r.headers.count("content-length") > 0, c.known) << c.path;
  }
}

TEST(StreamedReplies, HeadGetsTheHeadersWithoutTheBody) {
  const PatternFile& file = big_file();
  struct {
    std::string path, http1_framing, h2_length;
  } cases[] = {
      {"/stream/file", "Content-Length: 20971520\r\n", "20971520"},
      {"/stream/unknown", "Transfer-Encoding: chunked\r\n", ""},
  };
  for (const auto& c : cases) {
    // The next request on the connection is answered right after the head.
    h2::Socket s(patient_server());
    ASSERT_TRUE(s.send("HEAD " + c.path + " HTTP/1.1\r\nHost: x\r\n\r\n" +
                       "GET /ping HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"));
    std::string got = s.read(5s);
    size_t end = got.find("\r\n\r\n");
    ASSERT_NE(end, std::string::npos) << c.path;
    EXPECT_NE(got.substr(0, end + 2).find(c.http1_framing), std::string::npos) << c.path << got;
    EXPECT_EQ(got.substr(end + 4, 9), "HTTP/1.1 ") << c.path << got.substr(0, 300);
    EXPECT_NE(got.find("pong"), std::string::npos) << c.path;

    h2::Client client(patient_server());
    int32_t id = client.request("HEAD", c.path);
    ASSERT_TRUE(client.run(5s));
    const auto& r = client.result(id);
    EXPECT_EQ(r.status, 200) << c.path;
    EXPECT_EQ(r.error, 0u) << c.path;
    EXPECT_EQ(r.data_bytes, 0u) << c.path;
    EXPECT_EQ(r.headers.count("content-length") ? r.headers.at("content-length") : "", c.h2_length)
        << c.path;
  }
  EXPECT_TRUE(descriptors_closed(file.path()));
}

TEST(StreamedReplies, AClientThatGoesAwayHalfWayFreesTheFile) {
  const PatternFile& file = big_file();
  constexpr uint64_t kHalfWay = 2 * 1024 * 1024;
  {
    h2::Socket s(patient_server());
    ASSERT_TRUE(s.send("GET /stream/file HTTP/1.1\r\nHost: x\r\n\r\n"));
    StreamedReply r = read_streamed(s, kHalfWay, 10s);
    ASSERT_GE(r.body.at, kHalfWay);
    EXPECT_EQ(descriptors_on(file.path()), 1) << "the file is open while it is sent";
  }
  EXPECT_TRUE(descriptors_closed(file.path())) << "HTTP/1.1 connection closed";

  // HTTP/2: a stream reset, then a connection closed, each half-way through.
  for (bool reset_only : {true, false}) {
    auto c = std::make_unique<h2::Client>(patient_server());
    size_t got = 0;
    c->set_data_sink([&](int32_t, std::string_view bytes) { got += bytes.size(); });
    int32_t id = c->request("GET", "/stream/file");
    ASSERT_TRUE(c->run(10s, [&] { return got >= kHalfWay; }));
    ASSERT_GE(got, kHalfWay);
    EXPECT_EQ(descriptors_on(file.path()), 1);
    if (reset_only) {
      c->cancel(id);
      int32_t ping = c->request("GET", "/ping");
      ASSERT_TRUE(c->run(5s, [&] { return c->result(ping).closed; }));
      c->set_data_sink({});
      EXPECT_TRUE(descriptors_closed(file.path())) << "HTTP/2 stream reset";
      EXPECT_EQ(c->result(ping).status, 200) << "the connection goes on";
    } else {
      c.reset();
      EXPECT_TRUE(descriptors_closed(file.path())) << "HTTP/2 connection closed";
    }
  }
}

TEST(StreamedReplies, AReplyTheClientStopsTakingEndsOnTheBodyDeadline) {
  const PatternFile& file = big_file();
  {
    // The client reads nothing: the socket's buffers fill and the writes stall.
    h2::Socket s(hasty_server());
    int small = 4096;
    ::setsockopt(s.fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    ASSERT_TRUE(s.send("GET /stream/file HTTP/1.1\r\nHost: x\r\n\r\n"));
    std::this_thread::sleep_for(kShort * 4);
    EXPECT_TRUE(descriptors_closed(file.path())) << "HTTP/1.1";
  }
  {
    // The client gives no window back.
    h2::Client c(hasty_server(), true);
    int32_t id = c.request("GET", "/stream/file");
    ASSERT_TRUE(c.run(3s, [&] { return c.result(id).closed; }));
    EXPECT_EQ(c.result(id).error, 8u) << "reset with CANCEL";
    EXPECT_LE(c.result(id).data_bytes, 65535u);
    EXPECT_TRUE(descriptors_closed(file.path())) << "HTTP/2";
  }
}

TEST(StreamedReplies, ASourceThatFailsBreaksTheReplyOff) {
  // Failing half-way, known length or not, and giving more or fewer bytes than said.
  const char* paths[] = {"/stream/broken", "/stream/broken-known", "/stream/too-long",
                         "/stream/too-short"};
  for (const char* path : paths) {
    WholeReply r = exchange_whole(std::string("GET ") + path + " HTTP/1.1\r\nHost: x\r\n\r\n", "");
    EXPECT_TRUE(r.closed) << path;
    EXPECT_NE(r.head.find("HTTP/1.1 200"), std::string::npos) << path << r.head;
    size_t at = r.head.find("Content-Length: ");
    if (at != std::string::npos) {
      EXPECT_LT(r.body.size(), std::stoul(r.head.substr(at + 16))) << path;
    } else {
      EXPECT_FALSE(dechunk(r.body).second) << path << ": the last chunk was sent";
    }

    // HTTP/2 resets the stream alone; the connection goes on.
    h2::Client c(patient_server());
    int32_t id = c.request("GET", path);
    int32_t ping = c.request("GET", "/ping");
    ASSERT_TRUE(c.run(5s));
    constexpr uint32_t kInternalError = 2;
    EXPECT_EQ(c.result(id).error, kInternalError) << path;
    EXPECT_EQ(c.result(ping).data, "pong") << path;
  }
}

TEST(StreamedReplies, ASlowHttp2ReaderGetsSeveralStreamsWholeAndInterleaved) {
  // The client returns 8 KiB of each stream's window every 10 ms: every stream waits on
  // the window most of the time, and all of them move on together.
  h2::Client c(patient_server(), true);
  constexpr int kStreams = 4;
  std::map<int32_t, PatternCheck> checks;
  std::map<int32_t, size_t> taken;
  c.set_data_sink([&](int32_t id, std::string_view bytes) { checks[id].feed(bytes); });
  std::vector<int32_t> ids;
  for (int i = 0; i < kStreams; ++i) ids.push_back(c.request("GET", "/stream/medium"));
  bool all_moved_before_any_ended = false;
  for (auto until = Clock::now() + 60s; Clock::now() < until && c.open_streams() > 0;) {
    ASSERT_TRUE(c.run(10ms, [] { return false; }));
    bool all_moved = true, any_ended = false;
    for (int32_t id : ids) {
      size_t unread = c.result(id).data_bytes - taken[id];
      size_t n = std::min<size_t>(unread, 8 * 1024);
      c.consume(id, n);
      taken[id] += n;
      all_moved = all_moved && c.result(id).data_bytes > 0;
      any_ended = any_ended || c.result(id).closed;
    }
    if (all_moved && !any_ended) all_moved_before_any_ended = true;
  }
  EXPECT_TRUE(all_moved_before_any_ended);
  for (int32_t id : ids) {
    EXPECT_EQ(c.result(id).status, 200) << id;
    EXPECT_EQ(c.result(id).error, 0u) << id;
    EXPECT_TRUE(c.result(id).closed) << id;
    EXPECT_EQ(checks[id].at, kMedium) << id;
    EXPECT_FALSE(checks[id].first_wrong) << id;
  }
}

// A chunked HTTP/1.1 request for `path` whose body is the pattern, `chunk` bytes a chunk.
std::string chunked_post(const std::string& path, size_t size, size_t chunk,
                         const std::string& extra = "") {
  std::string out =
      "POST " + path + " HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n" + extra + "\r\n";
  for (size_t at = 0; at < size; at += chunk) {
    size_t n = std::min(chunk, size - at);
    char head[24];
    std::snprintf(head, sizeof head, "%zx\r\n", n);
    out += head + pattern(at, n) + "\r\n";
  }
  return out + "0\r\n\r\n";
}

std::string pattern_post(const std::string& path, size_t size, const std::string& extra = "") {
  return "POST " + path + " HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(size) +
         "\r\n" + extra + "\r\n" + pattern(0, size);
}

// The text of the reply to a piece-wise read over HTTP/2.
std::string h2_pieces(size_t size) {
  h2::Client client(patient_server());
  int32_t id = client.request("POST", "/pieces", pattern(0, size));
  EXPECT_TRUE(client.run(20s));
  return client.result(id).data;
}

// Whether `reply` tells of a body of `size` bytes, read whole and intact, in pieces no
// larger than asked for.
::testing::AssertionResult read_in_pieces(const std::string& reply, size_t size) {
  size_t at = reply.find("pieces ");
  unsigned long long total = 0, largest = 0;
  int end = 0;
  if (at == std::string::npos ||
      std::sscanf(reply.c_str() + at, "pieces %llu largest %llu%n", &total, &largest, &end) != 2) {
    return ::testing::AssertionFailure() << "no piece count in: " << reply.substr(0, 300);
  }
  std::string rest = reply.substr(at + static_cast<size_t>(end));
  if (total != size || largest > kLivePiece || (size > 0 && largest == 0) || !rest.empty()) {
    return ::testing::AssertionFailure() << reply.substr(at);
  }
  return ::testing::AssertionSuccess();
}

TEST(PieceReads, BodiesArriveInPiecesNoLargerThanAskedOverBothProtocols) {
  struct {
    std::string name;
    std::string request;
    size_t size;
  } cases[] = {
      {"no body", pattern_post("/pieces", 0, "Connection: close\r\n"), 0},
      {"one small piece", pattern_post("/pieces", 10, "Connection: close\r\n"), 10},
      {"announced length", pattern_post("/pieces", 300000, "Connection: close\r\n"), 300000},
      {"at the limit", pattern_post("/pieces", kBodyLimit, "Connection: close\r\n"), kBodyLimit},
      {"chunked, chunks larger than a piece",
       chunked_post("/pieces", 100000, 10000, "Connection: close\r\n"), 100000},
      {"chunked, chunks smaller than a piece",
       chunked_post("/pieces", 20000, 1000, "Connection: close\r\n"), 20000},
  };
  for (const auto& c : cases) {
    std::string got = kiv_test::raw_exchange(patient_server(), c.request, 10s);
    EXPECT_TRUE(read_in_pieces(got, c.size)) << c.name;
  }
  // A body read to its end keeps the connection for the next request.
  std::string kept =
      kiv_test::raw_exchange(patient_server(),
                             chunked_post("/pieces", 50000, 7000) +
                                 "GET /ping HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n",
                             10s);
  size_t second = kept.find("HTTP/1.1 200", 1);
  ASSERT_NE(second, std::string::npos) << kept.substr(0, 300);
  EXPECT_TRUE(read_in_pieces(kept.substr(0, second), 50000));
  EXPECT_NE(kept.find("pong", second), std::string::npos) << kept.substr(0, 300);
  // Over HTTP/2 a body past the initial window arrives only as the windows are given
  // back piece by piece.
  for (size_t size : {size_t{0}, size_t{10}, size_t{1024 * 1024}, kBodyLimit}) {
    EXPECT_TRUE(read_in_pieces(h2_pieces(size), size)) << size;
  }
}

TEST(PieceReads, ABodyPastTheLimitFailsWithTheLimitText) {
  std::string announced =
      kiv_test::raw_exchange(patient_server(), pattern_post("/pieces", kBodyLimit + 1), 10s);
  EXPECT_NE(announced.find("length limit exceeded"), std::string::npos) << announced.substr(0, 300);
  EXPECT_NE(announced.find("Connection: close"), std::string::npos);
  std::string chunked = kiv_test::raw_exchange(
      patient_server(), chunked_post("/pieces", kBodyLimit + 1, 100000), 10s);
  EXPECT_NE(chunked.find("length limit exceeded"), std::string::npos) << chunked.substr(0, 300);
  EXPECT_NE(chunked.find("Connection: close"), std::string::npos);
  EXPECT_EQ(h2_pieces(kBodyLimit + 1), "length limit exceeded");
}

TEST(PieceReads, ABodyIsReadWholeOrInPiecesNeverBoth) {
  const std::string body = "0123456789abcdef";
  const std::string refused = "the request body was read before";
  for (const auto& [path, reply] :
       {std::pair{"/piece-then-whole", "0123456789|" + refused},
        std::pair{"/whole-then-piece", body + "|" + refused}}) {
    std::string h1 = kiv_test::raw_exchange(
        patient_server(),
        std::string("POST ") + path + " HTTP/1.1\r\nHost: x\r\nContent-Length: 16\r\n\r\n" + body, 5s,
        refused);
    EXPECT_NE(h1.find(reply), std::string::npos) << path << ": " << h1;
    h2::Client client(patient_server());
    int32_t id = client.request("POST", path, body);
    ASSERT_TRUE(client.run(10s));
    EXPECT_EQ(client.result(id).data, reply) << path;
  }
}

// Waits (5 s at most) until piece-wise reads have failed `count` times in all.
bool piece_failures_reach(int count) {
  for (auto until = Clock::now() + 5s; Clock::now() < until; std::this_thread::sleep_for(10ms)) {
    if (g_piece_failures.load() >= count) return true;
  }
  return false;
}

TEST(PieceReads, ABodyThatStallsEndsOnTheBodyDeadline) {
  int before = g_piece_failures.load();
  Ending h1 = slow_client("HTTP/1.1", pattern_post("/pieces", 100000).substr(0, 60000));
  EXPECT_EQ(h1.got.find("pieces"), std::string::npos) << h1.got.substr(0, 300);
  Ending h2c = slow_client(
      "HTTP/2", h2::opening() + h2::header_frames(1, h2::request_fields("POST", "/pieces"), false) +
                    h2::data_frames(1, pattern(0, 30000), false));
  h2::Replies r = h2::decode(h2::parse_frames(h2c.got));
  constexpr uint32_t kCancel = 8;
  EXPECT_EQ(r.streams[1].reset, kCancel);
  EXPECT_TRUE(piece_failures_reach(before + 2));
}

TEST(PieceReads, AClientThatGoesAwayMidBodyEndsTheRead) {
  int before = g_piece_failures.load();
  {
    h2::Socket h1(patient_server());
    ASSERT_TRUE(h1.send(pattern_post("/pieces", 100000).substr(0, 50000)));
    h1.read(200ms);
  }
  EXPECT_TRUE(piece_failures_reach(before + 1));
  {
    h2::Socket h2c(patient_server());
    ASSERT_TRUE(h2c.send(h2::opening() +
                         h2::header_frames(1, h2::request_fields("POST", "/pieces"), false) +
                         h2::data_frames(1, pattern(0, 30000), false)));
    h2c.read(200ms);
  }
  EXPECT_TRUE(piece_failures_reach(before + 2));
  std::lock_guard lock(g_piece_failure_mutex);
  EXPECT_EQ(g_piece_failure, "the stream was closed before its body ended");
}

}  // namespace
}  // namespace web
