#pragma once
// HTTP/2 over plain TCP for clients that open the connection with the preface (prior
// knowledge), through libnghttp2. Internal to the server.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "web/connections.hpp"
#include "web/context.hpp"
#include "web/limits.hpp"

namespace web {

// The remote IP address of `socket` as text, "" when unknown.
std::string peer_address(const asio::ip::tcp::socket& socket);

inline constexpr std::string_view kH2Preface = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";

// What an HTTP/2 connection is served with.
struct H2Setup {
  std::shared_ptr<const Service> service;
  ConnectionLimits limits;
  // The connection's entry in the server's table; the connection keeps it while open.
  std::shared_ptr<ConnectionTable::Slot> slot;
  // When the connection was accepted: the preface's deadline runs from then.
  std::chrono::steady_clock::time_point started;
};

// Serves one HTTP/2 connection until it ends. `received` holds what was already read
// from the socket (the preface at least). The socket's executor must be a strand: the
// reader, the writer and every stream's handler run on it, so the session is never
// touched concurrently.
asio::awaitable<void> serve_h2(asio::ip::tcp::socket socket, std::string received, H2Setup setup);

}  // namespace web
