// The HTTP/1.1 side of the server on a real socket: body limits, 100-continue and
// connections that close after a body nobody read.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <thread>

#include "web/handler.hpp"
#include "web/router.hpp"
#include "web/server.hpp"

namespace web {
namespace {

asio::awaitable<Response> echo_size(RequestContext& ctx) {
  auto body = co_await ctx.read_body();
  co_return make_reply(
      200, kTextPlainUtf8,
      body.ok() ? "read " + std::to_string(body->size()) : body.error().one_line());
}

asio::awaitable<Response> ignore_body(RequestContext&) {
  co_return make_reply(200, kTextPlainUtf8, "ignored");
}

class LiveServer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto rt = Runtime::build(2);
    ASSERT_TRUE(rt.ok()) << rt.error().one_line();
    runtime_ = *rt;
    auto server = Server::bind(*runtime_, SocketAddr{"127.0.0.1", 0, false});
    ASSERT_TRUE(server.ok()) << server.error().one_line();
    server_ = std::move(server).value().release();
    port_ = server_->local_port();
    Router r;
    r.post("/echo", echo_size).post("/ignore", ignore_body);
    Service s = std::move(r).into_service().value();
    thread_ = new std::thread([s] { (void)server_->serve(s); });
  }
  static void TearDownTestSuite() {
    runtime_->io().stop();
    thread_->join();
    delete thread_;
  }

  // Sends `bytes`, reads until the server closes or `stop_after` turns up (5 s at most).
  static std::string exchange(const std::string& bytes, const std::string& stop_after = "") {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port_);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    timeval tv{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    for (size_t sent = 0; sent < bytes.size();) {
      ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += static_cast<size_t>(n);
    }
    std::string out;
    char buf[8192];
    while (stop_after.empty() || out.find(stop_after) == std::string::npos) {
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      out.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    return out;
  }

  static std::string post(const std::string& path, size_t length, const std::string& extra = "") {
    return "POST " + path + " HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(length) +
           "\r\n" + extra + "\r\n" + std::string(length, 'x');
  }

  static Runtime* runtime_;
  static Server* server_;
  static std::thread* thread_;
  static uint16_t port_;
};
Runtime* LiveServer::runtime_ = nullptr;
Server* LiveServer::server_ = nullptr;
std::thread* LiveServer::thread_ = nullptr;
uint16_t LiveServer::port_ = 0;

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
  addr.sin_port = htons(port_);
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

}  // namespace
}  // namespace web
