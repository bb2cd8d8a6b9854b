/*
 * Writes a timestamp or a date text through a strftime pattern. `date` runs the steps in a fixed
 * order: `scan_format` checks the pattern, `find_zone` resolves the zone, `moment_of` reads the
 * value into a `Moment`, and `write` hands that to the date library. A `Moment` keeps wall-clock
 * seconds apart from the zone's offset and abbreviation, so a time without a known zone can still
 * be written. The text readers share a cursor, `pos`, which each moves past what it has read.
 */
#include "template-engine/builtins/filters/dates.hpp"

#include <date/date.h>
#include <date/tz.h>
#include <fmt/format.h>

#include <chrono>
#include <limits>
#include <locale>
#include <optional>
#include <sstream>
#include <string>

#include "template-engine/debug_text.hpp"
#include "template-engine/filter_utils.hpp"

namespace vellet::builtins::filters::dates {

using errors::Error;
using errors::Result;
using filter_utils::AsString;
using std::chrono::seconds;

// Every early return leaves `valid` false, though `writes_zone` may already be set, so test
// `valid` first.
FormatItems scan_format(std::string_view format) {
  constexpr std::string_view kPlain = "aAbBcCdDeFgGhHIjmMnprRStTuUVwWxXyYzZ%";
  constexpr std::string_view kWithE = "cCxXyYz";
  constexpr std::string_view kWithO = "deHImMSuUVwWyz";
  FormatItems items;
  for (std::size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '%') continue;
    if (++i == format.size()) return items;
    std::string_view allowed = kPlain;
    if (format[i] == 'E' || format[i] == 'O') {
      allowed = format[i] == 'E' ? kWithE : kWithO;
      if (++i == format.size()) return items;
    }
    if (allowed.find(format[i]) == std::string_view::npos) return items;
    // Reached for %Ez and %Oz as well. In "%%z" the second percent sign is consumed as the
    // conversion, so the z is plain text and sets nothing.
    if (format[i] == 'z' || format[i] == 'Z') items.writes_zone = true;
  }
  items.valid = true;
  return items;
}

namespace {

// The calendar's range: the date library's years hold -32767 to 32767 and wrap beyond.
constexpr std::int64_t kFirstDay =
    date::sys_days(date::year(-32767) / date::January / 1).time_since_epoch().count();
constexpr std::int64_t kLastDay =
    date::sys_days(date::year(32767) / date::December / 31).time_since_epoch().count();
constexpr std::int64_t kDay = 86400;

// Division in C++ truncates toward zero, which would put the second before 1970 on day 0. Here -1
// / 86400 gives 0 with a remainder of -1, the signs differ, and the result becomes -1.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

bool in_calendar(std::int64_t unix_seconds) {
  std::int64_t day = floor_div(unix_seconds, kDay);
  return day >= kFirstDay && day <= kLastDay;
}

// A moment to write: the wall-clock time and, when known, the zone's abbreviation and
// offset.
struct Moment {
  std::int64_t local;  // seconds since 1970-01-01T00:00:00 of the wall clock
  // Set or empty together with `offset`; `date` relies on this when it tests the offset alone.
  std::optional<std::string> abbrev;
  std::optional<seconds> offset;
};

// "+08:00": the name a fixed offset writes for %Z.
std::string offset_name(seconds offset) {
  // The sign is taken off first so that both fields come from a magnitude: -19800 becomes 19800,
  // then 5 hours and 330 % 60 = 30 minutes, written "-05:30".
  std::int64_t s = offset.count();
  char sign = s < 0 ? '-' : '+';
  if (s < 0) s = -s;
  return fmt::format("{}{:02}:{:02}", sign, s / 3600, s / 60 % 60);
}

Moment at_offset(std::int64_t utc, seconds offset, std::string abbrev) {
  return Moment{utc + offset.count(), std::move(abbrev), offset};
}

Moment in_zone(std::int64_t utc, const date::time_zone& zone) {
  // The lookup is by instant, so the offset and abbreviation are those in force at that time,
  // daylight saving included.
  date::sys_info info = zone.get_info(date::sys_seconds(seconds(utc)));
  return at_offset(utc, info.offset, info.abbrev);
}

// ---- Reading date texts ----

// Exactly `n` decimal digits at `pos`, advancing past them.
std::optional<int> digits(std::string_view s, std::size_t& pos, std::size_t n) {
  if (pos + n > s.size()) return std::nullopt;
  int v = 0;
  for (std::size_t i = 0; i < n; ++i) {
    char c = s[pos + i];
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  pos += n;
  return v;
}

// Leaves `pos` alone on a mismatch, which lets `read_time` probe for an optional point.
bool skip(std::string_view s, std::size_t& pos, char c) {
  if (pos >= s.size() || s[pos] != c) return false;
  ++pos;
  return true;
}

// "YYYY-MM-DD" at `pos`: the day number since 1970-01-01.
std::optional<std::int64_t> read_date(std::string_view s, std::size_t& pos) {
  auto y = digits(s, pos, 4);
  if (!y || !skip(s, pos, '-')) return std::nullopt;
  auto m = digits(s, pos, 2);
  if (!m || !skip(s, pos, '-')) return std::nullopt;
  auto d = digits(s, pos, 2);
  if (!d) return std::nullopt;
  date::year_month_day ymd{date::year(*y), date::month(static_cast<unsigned>(*m)),
                           date::day(static_cast<unsigned>(*d))};
  // Two digits let through month 13 or February 30; this refuses them before the conversion to a
  // day count.
  if (!ymd.ok()) return std::nullopt;
  return date::sys_days(ymd).time_since_epoch().count();
}

// "HH:MM:SS" with an optional fraction, which is dropped: the seconds of the day.
std::optional<std::int64_t> read_time(std::string_view s, std::size_t& pos) {
  auto h = digits(s, pos, 2);
  if (!h || *h > 23 || !skip(s, pos, ':')) return std::nullopt;
  auto m = digits(s, pos, 2);
  if (!m || *m > 59 || !skip(s, pos, ':')) return std::nullopt;
  auto sec = digits(s, pos, 2);
  // A leap second, written as 60, is refused.
  if (!sec || *sec > 59) return std::nullopt;
  if (skip(s, pos, '.')) {
    std::size_t start = pos;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') ++pos;
    if (pos == start) return std::nullopt;
  }
  return std::int64_t{*h} * 3600 + std::int64_t{*m} * 60 + *sec;
}

// A date, "T" and a time: seconds since the epoch of the same wall clock.
std::optional<std::int64_t> read_date_time(std::string_view s, std::size_t& pos) {
  auto day = read_date(s, pos);
  if (!day || !skip(s, pos, 'T')) return std::nullopt;
  auto time = read_time(s, pos);
  if (!time) return std::nullopt;
  return *day * kDay + *time;
}

// The instant plus the offset it was written with, kept so that the original wall clock can be
// restored.
struct OffsetTime {
  std::int64_t utc;
  seconds offset;
};

// RFC 3339: a date-time followed by "Z" or an offset "+HH:MM" / "-HH:MM".
std::optional<OffsetTime> parse_rfc3339(std::string_view s) {
  std::size_t pos = 0;
  auto local = read_date_time(s, pos);
  if (!local || pos >= s.size()) return std::nullopt;
  seconds offset(0);
  if (s[pos] == 'Z' || s[pos] == 'z') {
    ++pos;
  } else if (s[pos] == '+' || s[pos] == '-') {
    int sign = s[pos++] == '-' ? -1 : 1;
    auto h = digits(s, pos, 2);
    if (!h || *h > 23 || !skip(s, pos, ':')) return std::nullopt;
    auto m = digits(s, pos, 2);
    if (!m || *m > 59) return std::nullopt;
    offset = seconds(sign * (*h * 3600 + *m * 60));
  } else {
    return std::nullopt;
  }
  if (pos != s.size()) return std::nullopt;
  // Local time is ahead of UTC by the offset, so it is subtracted: on 1970-01-01, 08:00:00+08:00
  // is 28800 - 28800 = 0, midnight UTC.
  return OffsetTime{*local - offset.count(), offset};
}

std::optional<std::int64_t> parse_naive(std::string_view s) {
  std::size_t pos = 0;
  auto local = read_date_time(s, pos);
  if (!local || pos != s.size()) return std::nullopt;
  return local;
}

std::optional<std::int64_t> parse_plain_date(std::string_view s) {
  std::size_t pos = 0;
  auto day = read_date(s, pos);
  if (!day || pos != s.size()) return std::nullopt;
  return *day * kDay;
}

// ---- The value ----

Error out_of_calendar(const Value& value) {
  return Error::msg(
      fmt::format("Filter `date` was invoked on a time outside the years -32767 to 32767: {}",
                  to_json_text(value)));
}

Moment utc_moment(std::int64_t utc) { return at_offset(utc, seconds(0), "UTC"); }

Result<Moment> moment_of(const Value& value, const date::time_zone* zone) {
  std::optional<std::int64_t> integer;
  if (const auto* i = value.as_signed()) integer = *i;
  if (const auto* u = value.as_unsigned()) {
    if (*u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      integer = static_cast<std::int64_t>(*u);
  }
  if (integer) {
    if (!in_calendar(*integer)) return out_of_calendar(value);
    // The wall clock is then that of UTC, but no zone is recorded, so `date` refuses %z and %Z for
    // it.
    if (zone == nullptr) return Moment{*integer, std::nullopt, std::nullopt};
    return in_zone(*integer, *zone);
  }
  if (value.is_number()) {
    return Error::msg(fmt::format("Filter `date` was invoked on a float: {}", to_json_text(value)));
  }
  const std::string* text = value.as_string();
  if (text == nullptr) {
    return Error::msg(fmt::format(
        "Filter `date` received an incorrect type for arg `value`: got `{}` but expected "
        "i64|u64|String",
        debug(value)));
  }
  // The letter T alone decides whether the text is read as a date-time or a plain date, and so
  // which error it gets.
  if (text->find('T') != std::string::npos) {
    if (auto t = parse_rfc3339(*text)) {
      // With a zone, the text's own offset only fixes the instant; without one it is kept, so the
      // wall clock comes out as written.
      if (zone != nullptr) return in_zone(t->utc, *zone);
      return at_offset(t->utc, t->offset, offset_name(t->offset));
    }
    // `zone` is not applied here or to a plain date: both stay at UTC with offset zero.
    if (auto naive = parse_naive(*text)) return utc_moment(*naive);
    return Error::msg(
        fmt::format("Error parsing `{}` as rfc3339 date or naive datetime", debug_quote(*text)));
  }
  if (auto day = parse_plain_date(*text)) return utc_moment(*day);
  return Error::msg(fmt::format("Error parsing `{}` as YYYY-MM-DD date", debug_quote(*text)));
}

Result<const date::time_zone*> find_zone(std::string_view name) {
  // The system's folder of zones also holds "localtime", the machine's own zone, which
  // is no name of the database.
  if (name != "localtime") {
    // `locate_zone` reports an unknown name by throwing. The empty handler falls through to the
    // error below, which "localtime" shares. The pointer found belongs to the library's zone
    // database.
    try {
      return date::locate_zone(name);
    } catch (const std::exception&) {
    }
  }
  return Error::msg(fmt::format("Error parsing `{}` as a timezone", name));
}

Result<std::string> write(const std::string& format, const Moment& m, const Value& value) {
  // The UTC time may be in range while its wall clock is not: the last hour of year 32767 at
  // +08:00 falls in the next year.
  if (!in_calendar(m.local)) return out_of_calendar(value);
  std::ostringstream out;
  // Keeps day and month names independent of the process's global locale.
  out.imbue(std::locale::classic());
  try {
    date::to_stream(out, format.c_str(), date::local_seconds(seconds(m.local)),
                    m.abbrev ? &*m.abbrev : nullptr, m.offset ? &*m.offset : nullptr);
  } catch (const std::exception& e) {
    return Error::msg(fmt::format("Filter `date` cannot write `{}`: {}", format, e.what()));
  }
  if (out.fail()) return Error::msg(fmt::format("Filter `date` cannot write `{}`", format));
  return out.str();
}

}  // namespace

Result<Value> date(const Value& value, const Arguments& args) {
  // An owned string, because `write` passes it on as a null-terminated C string.
  std::string format(
      KIV_TRY(filter_utils::arg_or<AsString>("date", args, "format", "%Y-%m-%d")));
  FormatItems items = scan_format(format);
  if (!items.valid) return Error::msg(fmt::format("Invalid date format `{}`", format));
  auto zone_name = KIV_TRY(filter_utils::arg_as<AsString>("date", args, "timezone"));
  const date::time_zone* zone = nullptr;
  if (zone_name) zone = KIV_TRY(find_zone(*zone_name));
  Moment m = KIV_TRY(moment_of(value, zone));
  // Caught here so that the error can name the missing argument instead of a general write
  // failure.
  if (items.writes_zone && !m.offset) {
    return Error::msg(fmt::format(
        "Filter `date` cannot write a time zone with `{}`: a timestamp has none without a "
        "`timezone` argument",
        format));
  }
  return Value(KIV_TRY(write(format, m, value)));
}

}  // namespace vellet::builtins::filters::dates
