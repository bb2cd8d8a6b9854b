#pragma once
// HTTP/2 over plain TCP for clients that open the connection with the preface (prior
// knowledge), through libnghttp2. Internal to the server.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <memory>
#include <string>
#include <string_view>

#include "web/context.hpp"

namespace web {

// The remote IP address of `socket` as text, "" when unknown.
std::string peer_address(const asio::ip::tcp::socket& socket);

inline constexpr std::string_view kH2Preface = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";

// Serves one HTTP/2 connection until it ends. `received` holds what was already read
// from the socket (the preface at least). The socket's executor must be a strand: the
// reader, the writer and every stream's handler run on it, so the session is never
// touched concurrently.
asio::awaitable<void> serve_h2(asio::ip::tcp::socket socket, std::string received,
                               std::shared_ptr<const Service> service);

}  // namespace web
