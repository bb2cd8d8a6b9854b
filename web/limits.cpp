/*
 * Loads the connection limits from named settings and works out how often to check timeouts and
 * how many connections a descriptor limit allows. from_environment only supplies the lookup;
 * from_lookup does the parsing and range checks, so they hold for other sources too. A missing
 * setting keeps its default, while a bad one fails the whole load with an error that quotes it.
 */
#include "web/limits.hpp"

#include <algorithm>
#include <cmath>

#include "base/utf8.hpp"
#include "web/http.hpp"

extern char** environ;

namespace web {

namespace {

constexpr std::string_view kEnvPrefix = "KIVORA_";
constexpr double kMaxSeconds = 86400;

bool digit(char c) { return c >= '0' && c <= '9'; }

bool plain_digits(std::string_view s) {
  // At most twelve digits keeps the value below 10^12, so the sum in parse_count cannot overflow
  // 64 bits. Signs, spaces and empty text are refused.
  return !s.empty() && s.size() <= 12 && std::all_of(s.begin(), s.end(), digit);
}

std::optional<size_t> parse_count(std::string_view text) {
  if (!plain_digits(text)) return std::nullopt;
  uint64_t n = 0;
  for (char c : text) n = n * 10 + static_cast<uint64_t>(c - '0');
  return static_cast<size_t>(n);
}

}  // namespace

std::optional<ConnectionLimits::Duration> parse_seconds(std::string_view text) {
  size_t dot = text.find('.');
  std::string_view whole = text.substr(0, dot);
  std::string_view fraction = dot == std::string_view::npos ? "" : text.substr(dot + 1);
  // A dot needs digits on both sides: "5" and "0.5" pass, "5." and ".5" do not.
  if (!plain_digits(whole) || (dot != std::string_view::npos && !plain_digits(fraction))) {
    return std::nullopt;
  }
  double seconds = 0;
  for (char c : whole) seconds = seconds * 10 + (c - '0');
  double scale = 0.1;
  // Each digit weighs a tenth of the one before: "1.25" adds 0.2 and 0.05 to 1 and ends as 1250
  // ms.
  for (char c : fraction) {
    seconds += (c - '0') * scale;
    scale /= 10;
  }
  if (seconds > kMaxSeconds) return std::nullopt;
  auto ms = static_cast<int64_t>(std::llround(seconds * 1000));
  // Text such as "0" or "0.0004" rounds to 0 ms and is refused, so a parsed timeout is at least 1
  // ms.
  if (ms < 1) return std::nullopt;
  return ConnectionLimits::Duration(ms);
}

std::chrono::milliseconds ConnectionLimits::check_interval() const {
  auto shortest = std::min({head_timeout, body_timeout, idle_timeout});
  // A shortest timeout of 2000 ms is checked every 500 ms; one of 10 ms would give 2 ms and is
  // raised to 5.
  return std::clamp(shortest / 4, Duration(5), Duration(1000));
}

base::Result<ConnectionLimits> ConnectionLimits::from_lookup(const Lookup& lookup) {
  ConnectionLimits limits;
  struct {
    std::string_view key;
    Duration* value;
  } settings[] = {
      {kHeadTimeoutKey, &limits.head_timeout},
      {kBodyTimeoutKey, &limits.body_timeout},
      {kIdleTimeoutKey, &limits.idle_timeout},
  };
  for (const auto& s : settings) {
    std::optional<std::string> text = lookup(s.key);
    if (!text) continue;
    std::optional<Duration> parsed = parse_seconds(*text);
    if (!parsed) {
      return base::Error("invalid " + std::string(s.key) + ": \"" + *text +
                         "\" is no number of seconds from 0.001 to 86400");
    }
    *s.value = *parsed;
  }
  if (std::optional<std::string> text = lookup(kMaxConnectionsKey)) {
    std::optional<size_t> parsed = parse_count(*text);
    if (!parsed || *parsed == 0 || *parsed > kMaxConnectionsCeiling) {
      return base::Error("invalid " + std::string(kMaxConnectionsKey) + ": \"" + *text +
                         "\" is no whole number from 1 to " +
                         std::to_string(kMaxConnectionsCeiling));
    }
    limits.max_connections = *parsed;
  }
  return limits;
}

base::Result<ConnectionLimits> ConnectionLimits::from_environment() {
  return from_lookup([](std::string_view key) -> std::optional<std::string> {
    std::string wanted = std::string(kEnvPrefix) + std::string(key);
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
      std::string_view entry(*e);
      size_t eq = entry.find('=');
      // Names match without regard to ASCII case and the first match wins. Only the first "="
      // splits the entry, so a value may contain more.
      if (eq != std::string_view::npos && base::iequals_ascii(entry.substr(0, eq), wanted)) {
        return std::string(entry.substr(eq + 1));
      }
    }
    return std::nullopt;
  });
}

size_t connections_for_open_files(uint64_t open_files) {
  // Serving takes descriptors of its own: the database pool, uploads and exports, the
  // template folder, the log. An eighth of the limit, at least 64, stays for them.
  uint64_t reserve = std::max<uint64_t>(64, open_files / 8);
  // For 1024 open files the reserve is 128 and the room 896; for 70 the reserve is 64 and the room
  // falls back to 16. Comparing before subtracting keeps the unsigned difference from wrapping.
  uint64_t room = open_files > reserve + 16 ? open_files - reserve : 16;
  return static_cast<size_t>(std::min<uint64_t>(room, ConnectionLimits::kMaxConnectionsCeiling));
}

}  // namespace web
