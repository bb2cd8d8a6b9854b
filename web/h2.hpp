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

inline constexpr std::string_view kH2Preface = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";

// Serves one HTTP/2 connection until it ends. `received` holds what was already read
// from the socket (the preface at least). Must be awaited on the connection's strand:
// every stream's handler runs there too, so the session is never touched concurrently.
asio::awaitable<void> serve_h2(asio::ip::tcp::socket socket, std::string received,
                               std::shared_ptr<const Service> service);

}  // namespace web
