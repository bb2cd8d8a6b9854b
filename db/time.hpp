#pragma once
// The stored text form of UTC date-times, as the data layer writes every bound time
// value: "2022-12-26T12:00:00.500+00:00". The fraction of the second is left out when
// it is zero and otherwise has 3, 6 or 9 digits, the fewest that hold it exactly.

#include <chrono>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace db {

// A date-time in UTC with nanosecond precision (years 1678 to 2261).
using UtcDateTime = std::chrono::sys_time<std::chrono::nanoseconds>;

// The stored text of `time`.
std::string format_utc(UtcDateTime time);

// Reads the stored form back. Also takes "Z" or another "+HH:MM"/"-HH:MM" offset and a
// fraction of 1 to 9 digits, and gives the same instant in UTC. Anything else, or an
// instant outside the representable years, fails with a type error.
base::Result<UtcDateTime> parse_utc(std::string_view text);

// The current time.
UtcDateTime utc_now();

}  // namespace db
