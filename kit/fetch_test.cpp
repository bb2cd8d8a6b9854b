// The fetch facade over the real module: what reaches the sink, what ends a transfer,
// and the error when the module cannot be loaded.
#include "kit/fetch.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <optional>
#include <stdexcept>
#include <thread>

#include "kit/fetch_module.hpp"
#include "tests/support/raw_socket.hpp"

namespace tpls::fetch {
namespace {

using namespace std::chrono_literals;

std::string url_of(int port) { return "http://127.0.0.1:" + std::to_string(port) + "/x"; }

// Answers every connection on a loopback port with the same bytes, then closes it.
class CannedServer {
 public:
  // The socket listens before the thread starts, so a client may connect as soon as the
  // constructor returns, and port_ is set by then.
  explicit CannedServer(std::string reply) : reply_(std::move(reply)) {
    fd_ = kiv_test::listen_on_loopback(port_);
    thread_ = std::thread([this] {
      for (int c; (c = ::accept(fd_, nullptr, nullptr)) >= 0;) {
        // The request is read, then ignored: closing a socket with unread input can reset the
        // connection and lose the reply.
        char request[4096];
        (void)::recv(c, request, sizeof request, 0);
        (void)::send(c, reply_.data(), reply_.size(), MSG_NOSIGNAL);
        ::close(c);
      }
    });
  }
  ~CannedServer() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    // The shutdown makes a blocked accept fail, which ends the loop and lets this join return.
    thread_.join();
  }
  std::string url() const { return url_of(port_); }

 private:
  std::string reply_;
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
};

const Limits kQuick{1000ms, 3000ms, 10};

// `head` is the status line and any further header lines, without a final line break. Body "abc"
// adds "Content-Length: 3", a blank line and "abc".
std::string reply(std::string_view head, std::string_view body) {
  return std::string(head) + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
         std::string(body);
}

TEST(Fetch, TheSinkTakesEveryBodyWhateverTheStatus) {
  for (const char* head : {"HTTP/1.1 200 OK", "HTTP/1.1 404 Not Found", "HTTP/1.1 500 Oops"}) {
    // Larger than the 16 KB that libcurl hands over per call by default, so the sink has to join
    // several pieces in order.
    const std::string body(100'000, 'b');
    CannedServer server(reply(head, body));
    std::string got;
    auto fetched = get(server.url(), kQuick, [&](std::string_view piece) {
      got.append(piece);
      return true;
    });
    ASSERT_TRUE(fetched.ok()) << fetched.error().one_line();
    // "HTTP/1.1 " is 9 characters, so the three from index 9 hold the status, such as 404.
    EXPECT_EQ(fetched->status, std::stol(std::string(head).substr(9, 3))) << head;
    EXPECT_FALSE(fetched->failure) << *fetched->failure;
    EXPECT_EQ(got, body) << head;
  }
}

TEST(Fetch, WhatEndsATransferIsAFailureWithTheStatusSoFar) {
  const auto keep = [](std::string_view) { return true; };
  // `status` is that of the last reply head: 200 when the sink refuses, as the head precedes the
  // body; 302 when a redirect is not followed; 0 when no head arrived.
  struct Case {
    const char* name;
    std::string reply;  // empty: no server
    std::string url;
    Limits limits;
    Sink sink;
    long status;
  } cases[] = {
      {"the sink refuses", reply("HTTP/1.1 200 OK", "abc"), "", kQuick,
       [](std::string_view) { return false; }, 200},
      {"too many redirects", reply("HTTP/1.1 302 Found\r\nLocation: /x", ""), "",
       Limits{1000ms, 3000ms, 2}, keep, 302},
      {"a redirect to a file", reply("HTTP/1.1 302 Found\r\nLocation: file:///etc/passwd", ""),
       "", kQuick, keep, 302},
      {"nothing listens", "", "http://127.0.0.1:1/x", kQuick, keep, 0},
      {"not http", "", "file:///etc/passwd", kQuick, keep, 0},
      {"a silent host", "", "", Limits{1000ms, 300ms, 10}, keep, 0},
  };
  // The first redirect case answers each request with 302 to /x, the path just asked for, so its
  // limit of 2 is sure to be exceeded.
  for (auto& c : cases) {
    std::optional<CannedServer> server;
    // Built in place, because the server's thread holds its `this`.
    if (!c.reply.empty()) server.emplace(c.reply);
    // Without a server or a URL: a socket that takes the connection and never answers.
    int silent = -1;
    std::string url = server ? server->url() : c.url;
    if (url.empty()) {
      int port = 0;
      // The kernel completes the connection from the listen queue without an accept, so the 300 ms
      // total limit is what ends this fetch.
      silent = kiv_test::listen_on_loopback(port);
      url = url_of(port);
    }
    auto fetched = get(url, c.limits, c.sink);
    if (silent >= 0) ::close(silent);
    // A failed transfer is still an ok Result; the reason lies in `failure`, whose wording is the
    // client's and so is not compared.
    ASSERT_TRUE(fetched.ok()) << c.name << ": " << fetched.error().one_line();
    EXPECT_EQ(fetched->status, c.status) << c.name;
    ASSERT_TRUE(fetched->failure) << c.name;
    EXPECT_FALSE(fetched->failure->empty()) << c.name;
  }
}

TEST(Fetch, AnExceptionOfTheSinkReachesTheCaller) {
  CannedServer server(reply("HTTP/1.1 200 OK", "abc"));
  EXPECT_THROW((void)get(server.url(), kQuick,
                         [](std::string_view) -> bool { throw std::runtime_error("full"); }),
               std::runtime_error);
}

TEST(Fetch, AModuleThatCannotBeLoadedIsNamed) {
  auto missing = load_module("no-such-module");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().one_line(),
            "load fetch module failed: note-app-no-such-module.so not found");
  // The real one is there.
  ASSERT_TRUE(load_module(kFetchModuleName).ok());
}

}  // namespace
}  // namespace tpls::fetch
