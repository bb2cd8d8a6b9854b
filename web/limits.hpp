#pragma once
// What the server grants a client: the size of a request head, how long it waits for
// each part of a request, and how many connections it holds at once.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace web {

// The largest request head: the request line and header fields of HTTP/1.1, or the
// decoded header list of an HTTP/2 request, each field counted as its name, its value
// and 32 bytes (the HTTP/2 measure). Browsers send a localhost site the cookies of
// every port, which easily pass 16 KiB.
inline constexpr uint32_t kHeaderLimit = 64 * 1024;

struct ConnectionLimits {
  using Duration = std::chrono::milliseconds;

  // From the start of a connection, or from the first byte of a later request, until
  // the request head is complete; an HTTP/2 connection must send its preface and its
  // settings in this time.
  Duration head_timeout = std::chrono::seconds(30);
  // The longest pause while a request body that a handler reads arrives, or while a
  // reply is sent.
  Duration body_timeout = std::chrono::seconds(60);
  // How long a connection with no request in progress stays open: HTTP/1.1 between
  // keep-alive requests, HTTP/2 with no open stream.
  Duration idle_timeout = std::chrono::seconds(75);
  // Connections held at once; 0 derives it from the descriptor limit when the server is
  // bound. A connection past it closes the one that has waited longest for its client.
  size_t max_connections = 0;

  // How often deadlines are looked at: often enough that none is overrun by more than a
  // quarter of the shortest timeout, and at most once a second.
  std::chrono::milliseconds check_interval() const;

  // The configuration keys: the timeouts in seconds (a decimal fraction allowed), the
  // connection limit as a whole number.
  static constexpr std::string_view kHeadTimeoutKey = "http_head_timeout";
  static constexpr std::string_view kBodyTimeoutKey = "http_body_timeout";
  static constexpr std::string_view kIdleTimeoutKey = "http_idle_timeout";
  static constexpr std::string_view kMaxConnectionsKey = "http_max_connections";
  static constexpr size_t kMaxConnectionsCeiling = 1u << 20;

  // The defaults with the values that `lookup` finds under the keys above. A timeout
  // that is no number of seconds from 0.001 to 86400, or a connection limit that is no
  // whole number from 1 to 1048576, fails with "invalid ", the key, ": " and the
  // reason.
  using Lookup = std::function<std::optional<std::string>(std::string_view key)>;
  static base::Result<ConnectionLimits> from_lookup(const Lookup& lookup);
  // `from_lookup` over the process environment: a key is read from the variable
  // "KIVORA_" followed by the key, whose name is compared without regard to case
  // (KIVORA_HTTP_HEAD_TIMEOUT), as the configuration store reads its variables.
  static base::Result<ConnectionLimits> from_environment();
};

// A number of seconds ("30", "0.25") as milliseconds, rounded to the nearest; nothing
// when the text is no plain decimal number or lies outside 0.001 to 86400 seconds.
std::optional<ConnectionLimits::Duration> parse_seconds(std::string_view text);

// The connection limit for a descriptor limit of `open_files`: room is left for the
// descriptors that serving itself takes (database, files, logs).
size_t connections_for_open_files(uint64_t open_files);

}  // namespace web
