#pragma once
// The HTTP server: plain TCP, HTTP/1.1 with keep-alive, and HTTP/2 for connections that
// open with its preface (prior knowledge). Every request of either protocol is answered
// by the same service.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "web/context.hpp"
#include "web/limits.hpp"
#include "web/runtime.hpp"

namespace web {

// A socket address: an IPv4 address, ":" and a port, or an IPv6 address in square
// brackets, ":" and a port. Host names are not resolved.
struct SocketAddr {
  std::string ip;  // canonical text, without brackets
  uint16_t port = 0;
  bool v6 = false;

  // "1.2.3.4:80" or "[::1]:80".
  std::string text() const;
};

// Fails with "invalid socket address syntax".
base::Result<SocketAddr> parse_socket_addr(std::string_view text);

class Server {
 public:
  // Binds a listener on `addr` in `runtime` that serves connections within `limits`.
  // Fails with "error binding to ", the address, ": " and the system's error.
  static base::Result<std::unique_ptr<Server>> bind(Runtime& runtime, const SocketAddr& addr,
                                                    ConnectionLimits limits);
  // `bind` with the limits of the process environment (ConnectionLimits::from_environment),
  // whose refusal of a setting it returns.
  static base::Result<std::unique_ptr<Server>> bind(Runtime& runtime, const SocketAddr& addr);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // The port actually bound (the system's choice for port 0).
  uint16_t local_port() const;

  // Accepts and serves connections with `service` on the runtime's threads, the calling
  // thread included, until the runtime stops; returns the failure that stopped it.
  base::Status serve(Service service);

  struct Impl;

 private:
  explicit Server(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace web
