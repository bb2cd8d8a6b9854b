#include "db/time.hpp"

#include <fmt/format.h>

#include <optional>

#include "db/error.hpp"

namespace db {
namespace {

using std::chrono::days;
using std::chrono::nanoseconds;
using std::chrono::seconds;

// Reads exactly `count` decimal digits at `pos`, advancing it.
std::optional<int> digits(std::string_view text, size_t& pos, size_t count) {
  if (pos + count > text.size()) return std::nullopt;
  int value = 0;
  for (size_t i = 0; i < count; ++i) {
    char c = text[pos + i];
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  pos += count;
  return value;
}

bool expect(std::string_view text, size_t& pos, char c) {
  if (pos >= text.size() || text[pos] != c) return false;
  ++pos;
  return true;
}

// The text is not echoed: it may be a stored value, and errors reach the log.
base::Error bad_time() { return error(ErrorKind::Type, "invalid UTC date-time text"); }

}  // namespace

std::string format_utc(UtcDateTime time) {
  const auto day = std::chrono::floor<days>(time);
  const std::chrono::year_month_day date{day};
  const std::chrono::hh_mm_ss<nanoseconds> clock{time - day};
  std::string out =
      fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  clock.hours().count(), clock.minutes().count(), clock.seconds().count());
  const long long fraction = clock.subseconds().count();
  if (fraction % 1'000'000 == 0) {
    if (fraction != 0) out += fmt::format(".{:03}", fraction / 1'000'000);
  } else if (fraction % 1'000 == 0) {
    out += fmt::format(".{:06}", fraction / 1'000);
  } else {
    out += fmt::format(".{:09}", fraction);
  }
  out += "+00:00";
  return out;
}

base::Result<UtcDateTime> parse_utc(std::string_view text) {
  size_t pos = 0;
  auto year = digits(text, pos, 4);
  if (!year || !expect(text, pos, '-')) return bad_time();
  auto month = digits(text, pos, 2);
  if (!month || !expect(text, pos, '-')) return bad_time();
  auto day = digits(text, pos, 2);
  if (!day || !expect(text, pos, 'T')) return bad_time();
  auto hour = digits(text, pos, 2);
  if (!hour || !expect(text, pos, ':')) return bad_time();
  auto minute = digits(text, pos, 2);
  if (!minute || !expect(text, pos, ':')) return bad_time();
  auto second = digits(text, pos, 2);
  if (!second) return bad_time();

  long long fraction_ns = 0;
  if (expect(text, pos, '.')) {
    size_t count = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
      if (++count > 9) return bad_time();
      fraction_ns = fraction_ns * 10 + (text[pos++] - '0');
    }
    if (count == 0) return bad_time();
    for (; count < 9; ++count) fraction_ns *= 10;
  }

  int offset_minutes = 0;
  if (!expect(text, pos, 'Z')) {
    if (pos >= text.size() || (text[pos] != '+' && text[pos] != '-')) return bad_time();
    const int sign = text[pos++] == '-' ? -1 : 1;
    auto off_hour = digits(text, pos, 2);
    if (!off_hour || !expect(text, pos, ':')) return bad_time();
    auto off_minute = digits(text, pos, 2);
    if (!off_minute || *off_hour > 23 || *off_minute > 59) return bad_time();
    offset_minutes = sign * (*off_hour * 60 + *off_minute);
  }
  if (pos != text.size()) return bad_time();

  const std::chrono::year_month_day date{std::chrono::year{*year},
                                         std::chrono::month{static_cast<unsigned>(*month)},
                                         std::chrono::day{static_cast<unsigned>(*day)}};
  if (!date.ok() || *hour > 23 || *minute > 59 || *second > 59) return bad_time();

  // Whole seconds first: the nanosecond clock covers only about 1678 to 2261.
  const auto local = std::chrono::sys_days{date} + std::chrono::hours{*hour} +
                     std::chrono::minutes{*minute} + seconds{*second} -
                     std::chrono::minutes{offset_minutes};
  constexpr auto kLimit = std::chrono::duration_cast<seconds>(nanoseconds::max()) - seconds{1};
  if (local.time_since_epoch() > kLimit || local.time_since_epoch() < -kLimit) {
    return error(ErrorKind::Type, "UTC date-time out of range");
  }
  return UtcDateTime{local} + nanoseconds{fraction_ns};
}

UtcDateTime utc_now() {
  return std::chrono::time_point_cast<nanoseconds>(std::chrono::system_clock::now());
}

}  // namespace db
