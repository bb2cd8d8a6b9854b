/*
 * Lets templates build number lists, read the clock, fail on purpose, draw random numbers and read
 * the environment. The functions check their arguments through one shared reader, which turns a
 * wrong type into an error quoting the value, and they return at the first problem. Required
 * arguments are looked up separately, because the reader accepts an absent one. The random
 * generator is the one thing that lasts between calls, one per thread.
 */
#include "template-engine/builtins/global_functions.hpp"

#include <date/date.h>
#include <fmt/format.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <random>

#include "base/utf8.hpp"
#include "template-engine/filter_utils.hpp"

namespace vellet::builtins::functions {

using errors::Error;
using errors::Result;

namespace {

// An argument of a function: absent, of the kind wanted, or the kind's error text.
template <class Kind>
Result<std::optional<typename Kind::type>> read(const Arguments& args, std::string_view name,
                                                std::string_view wrong_kind) {
  // An absent argument succeeds with an empty optional, so callers can apply defaults with
  // `value_or`. A caller that dereferences the result must first have checked that the argument
  // exists.
  const Value* v = filter_utils::find_arg(args, name);
  if (v == nullptr) return std::optional<typename Kind::type>();
  if (auto converted = Kind::from(*v)) return std::optional<typename Kind::type>(*converted);
  return Error::msg(fmt::format(fmt::runtime(wrong_kind), to_json_text(*v)));
}

constexpr std::size_t kMaxRangeItems = filter_utils::kMaxResultItems;

// "2024-05-01T10:20:30.123+02:00": the fraction only when not zero, in 3, 6 or 9 digits.
std::string rfc3339(std::chrono::nanoseconds since_epoch, std::chrono::seconds offset) {
  // Adding the offset first makes the calendar fields come out in local time. Flooring to days
  // keeps the time of day non-negative for instants before 1970.
  date::sys_time<std::chrono::nanoseconds> local(since_epoch + offset);
  auto day = date::floor<date::days>(local);
  date::year_month_day ymd(day);
  date::hh_mm_ss<std::chrono::nanoseconds> time(local - day);
  std::string out =
      fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                  time.hours().count(), time.minutes().count(), time.seconds().count());
  std::int64_t ns = time.subseconds().count();
  if (ns != 0) {
    // Picks the shortest width that loses nothing: 120000000 gives ".120", 123456000 gives
    // ".123456" and 1500 gives ".000001500".
    if (ns % 1'000'000 == 0) {
      out += fmt::format(".{:03}", ns / 1'000'000);
    } else if (ns % 1'000 == 0) {
      out += fmt::format(".{:06}", ns / 1'000);
    } else {
      out += fmt::format(".{:09}", ns);
    }
  }
  // The sign is split off so both divisions see a positive number: -12600 gives "-03:30", from
  // 12600 / 3600 = 3 and 210 % 60 = 30.
  std::int64_t off = offset.count();
  char sign = off < 0 ? '-' : '+';
  if (off < 0) off = -off;
  return out + fmt::format("{}{:02}:{:02}", sign, off / 3600, off / 60 % 60);
}

// The offset of the system's local zone at `t`, as the C library reads TZ and the
// zone file of the machine.
std::chrono::seconds local_offset(std::time_t t) {
  std::tm tm{};
  if (localtime_r(&t, &tm) == nullptr) return std::chrono::seconds(0);
  // Seconds east of UTC, including any daylight saving in force at `t`, so the offset holds for
  // that instant only.
  return std::chrono::seconds(tm.tm_gmtoff);
}

std::mt19937_64& thread_generator() {
  // A generator per thread needs no lock although renders run concurrently; seeding happens on the
  // thread's first draw.
  thread_local std::mt19937_64 generator = [] {
    std::random_device device;
    std::seed_seq seed{device(), device(), device(), device(), device(), device()};
    return std::mt19937_64(seed);
  }();
  return generator;
}

// Case is ignored, and the bare prefix counts as withheld too.
bool withheld(std::string_view name) {
  constexpr std::string_view kPrefix = "kivora_";
  return name.size() >= kPrefix.size() && base::iequals_ascii(name.substr(0, kPrefix.size()), kPrefix);
}

}  // namespace

Result<Value> range(const Arguments& args) {
  using filter_utils::AsUsize;
  auto start = KIV_TRY(read<AsUsize>(
      args, "start", "Function `range` received start={} but `start` can only be a number"));
  auto step = KIV_TRY(read<AsUsize>(
      args, "step_by", "Function `range` received step_by={} but `step` can only be a number"));
  if (filter_utils::find_arg(args, "end") == nullptr) {
    return Error::msg("Function `range` was called without a `end` argument");
  }
  auto end = KIV_TRY(read<AsUsize>(
      args, "end", "Function `range` received end={} but `end` can only be a number"));
  std::uint64_t first = start.value_or(0), by = step.value_or(1), last = *end;
  if (first > last) {
    return Error::msg(
        "Function `range` was called with a `start` argument greater than the `end` one");
  }
  // Equal bounds give an empty list before the step is examined, so even a step of 0 succeeds
  // here.
  if (first == last) return Value(Array());
  if (by == 0) {
    return Error::msg(
        "Function `range` was called with a `step_by` of 0, which never reaches `end`");
  }
  // 0 to 10 by 3 gives 9 / 3 + 1 = 4 items: 0, 3, 6 and 9. Since `first < last` here, the
  // subtraction can't wrap. The limit is checked before any memory is reserved.
  std::uint64_t count = (last - first - 1) / by + 1;
  if (count > kMaxRangeItems) {
    return Error::msg(
        fmt::format("Function `range` would give {} numbers, more than the limit of {}", count,
                    kMaxRangeItems));
  }
  Array out;
  out.reserve(count);
  for (std::uint64_t i = 0; i < count; ++i) out.emplace_back(first + i * by);
  return Value(std::move(out));
}

Result<Value> now(const Arguments& args) {
  using filter_utils::AsBool;
  auto utc = KIV_TRY(
      read<AsBool>(args, "utc", "Function `now` received utc={} but `utc` can only be a boolean"));
  auto timestamp = KIV_TRY(
      read<AsBool>(args, "timestamp",
                   "Function `now` received timestamp={} but `timestamp` can only be a boolean"));
  auto since_epoch = std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::system_clock::now().time_since_epoch());
  auto whole = std::chrono::floor<std::chrono::seconds>(since_epoch);
  // `timestamp` takes precedence over `utc`, though a `utc` of the wrong type has already failed
  // the call.
  if (timestamp.value_or(false)) return Value(static_cast<std::int64_t>(whole.count()));
  std::chrono::seconds offset(0);
  if (!utc.value_or(false)) offset = local_offset(static_cast<std::time_t>(whole.count()));
  return Value(rfc3339(since_epoch, offset));
}

Result<Value> throw_(const Arguments& args) {
  if (filter_utils::find_arg(args, "message") == nullptr) {
    return Error::msg("Function `throw` was called without a `message` argument");
  }
  auto message = KIV_TRY(read<filter_utils::AsString>(
      args, "message", "Function `throw` received message={} but `message` can only be a string"));
  return Error::msg(*message);
}

Result<Value> get_random(const Arguments& args) {
  using filter_utils::AsI64;
  auto start = KIV_TRY(read<AsI64>(
      args, "start", "Function `get_random` received start={} but `start` can only be a number"));
  if (filter_utils::find_arg(args, "end") == nullptr) {
    return Error::msg("Function `get_random` didn't receive an `end` argument");
  }
  auto end = KIV_TRY(read<AsI64>(
      args, "end", "Function `get_random` received end={} but `end` can only be a number"));
  std::int64_t lo = start.value_or(0), hi = *end;
  if (hi <= lo) {
    return Error::msg(fmt::format(
        "Function `get_random` received start={} and end={}, but `end` must be above `start`", lo,
        hi));
  }
  // The distribution includes both bounds, so 0 and 6 draw from 0 to 5. The check above guarantees
  // `hi > lo`, which keeps `hi - 1` from overflowing.
  std::uniform_int_distribution<std::int64_t> draw(lo, hi - 1);
  return Value(draw(thread_generator()));
}

Result<Value> get_env(const Arguments& args) {
  if (filter_utils::find_arg(args, "name") == nullptr) {
    return Error::msg("Function `get_env` didn't receive a `name` argument");
  }
  auto name = KIV_TRY(read<filter_utils::AsString>(
      args, "name", "Function `get_env` received name={} but `name` can only be a string"));
  // A name with a NUL byte would name a shorter variable; it names none.
  if (!withheld(*name) && name->find('\0') == std::string_view::npos) {
    std::string key(*name);
    if (const char* content = std::getenv(key.c_str())) {
      if (base::valid_utf8(content)) return Value(std::string(content));
    }
  }
  // Withheld, unset and non-UTF-8 variables all arrive here, so a template can't tell a withheld
  // name from an unset one. `default` is returned as given, whatever its type.
  if (const Value* fallback = filter_utils::find_arg(args, "default")) return *fallback;
  return Error::msg(fmt::format("Environment variable `{}` not found", *name));
}

}  // namespace vellet::builtins::functions
