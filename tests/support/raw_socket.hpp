#pragma once
// A blocking loopback TCP connection for tests that speak raw bytes to a server: the
// end-to-end suites and the web library's live tests. Header-only, so a test binary
// needs nothing more than the include.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace kiv_test {

// Every read waits at most for its limit, so no test hangs on a server that is silent.
class RawSocket {
 public:
  // Connects to `port` on 127.0.0.1.
  explicit RawSocket(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return;
    // As HTTP/2 clients do: small frames (window updates, settings) go out at once.
    int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  ~RawSocket() {
    if (fd_ >= 0) ::close(fd_);
  }
  RawSocket(const RawSocket&) = delete;
  RawSocket& operator=(const RawSocket&) = delete;

  bool connected() const { return connected_; }
  int fd() const { return fd_; }

  // Sends all of `bytes`; false when the connection failed or was closed on the way.
  bool send(std::string_view bytes) {
    if (!connected_) return false;
    for (size_t sent = 0; sent < bytes.size();) {
      ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return false;
      sent += static_cast<size_t>(n);
    }
    return true;
  }

  // Reads until the server closes, `enough` holds for what was read, or `limit` passes.
  // `closed()` tells afterwards whether the server closed.
  std::string read(std::chrono::milliseconds limit,
                   const std::function<bool(const std::string&)>& enough = {}) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    std::string out;
    if (!connected_) return out;
    char buf[65536];
    while (!(enough && enough(out))) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
      ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) {
        closed_ = true;
        break;
      }
      out.append(buf, static_cast<size_t>(n));
    }
    return out;
  }
  bool closed() const { return closed_; }

  // Whether the server has closed the connection by now, without waiting; what it sent
  // before is skipped.
  bool closed_by_server() {
    char buf[4096];
    for (;;) {
      ssize_t n = ::recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
      if (n == 0) return closed_ = true;
      if (n < 0) {
        if (errno == EINTR) continue;
        return closed_ = errno != EAGAIN && errno != EWOULDBLOCK;
      }
    }
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
  bool closed_ = false;
};

// Sends `bytes` on a fresh connection and reads until the server closes it, `stop_after`
// turns up in the reply, or `limit` passes. "<connect failed>" when nothing listens.
inline std::string raw_exchange(int port, std::string_view bytes,
                                std::chrono::milliseconds limit = std::chrono::seconds(5),
                                std::string_view stop_after = {}) {
  RawSocket s(port);
  if (!s.connected()) return "<connect failed>";
  s.send(bytes);
  return s.read(limit, [&](const std::string& got) {
    return !stop_after.empty() && got.find(stop_after) != std::string::npos;
  });
}

// A socket listening on a free port of 127.0.0.1, for tests that play the server; -1
// when none could be opened. `port` receives the port.
inline int listen_on_loopback(int& port, int backlog = 16) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0 ||
      ::listen(fd, backlog) != 0) {
    ::close(fd);
    return -1;
  }
  port = ntohs(addr.sin_port);
  return fd;
}

}  // namespace kiv_test
