// The server on real sockets: body limits, 100-continue, connections that close after
// a body nobody read, deadlines for slow clients, the connection table, and the bounds
// of HTTP/2 header lists and bodies.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <memory>
#include <thread>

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
        .get("/slow", slow);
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
    h2::Socket s(patient_server());
    EXPECT_TRUE(s.connected());
    s.send(bytes);
    return s.read(5s, [&](const std::string& got) {
      return !stop_after.empty() && got.find(stop_after) != std::string::npos;
    });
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
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(patient_server());
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  timeval tv{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  std::string head =
      "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\nExpect: 100-continue\r\n\r\n";
  ::send(fd, head.data(), head.size(), MSG_NOSIGNAL);
  char buf[512];
  ssize_t n = ::recv(fd, buf, sizeof buf, 0);
  ASSERT_GT(n, 0);
  EXPECT_EQ(std::string(buf, static_cast<size_t>(n)), "HTTP/1.1 100 Continue\r\n\r\n");
  ::send(fd, "abc", 3, MSG_NOSIGNAL);
  n = ::recv(fd, buf, sizeof buf, 0);
  ASSERT_GT(n, 0);
  EXPECT_NE(std::string(buf, static_cast<size_t>(n)).find("read 3"), std::string::npos);
  ::close(fd);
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
  for (int i = 0; i < 10; ++i) {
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

}  // namespace
}  // namespace web
