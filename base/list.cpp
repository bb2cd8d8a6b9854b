/*
 * Reads a page offset out of a cursor text, passing any number-parsing error on to the caller
 * unchanged.
 */
#include "base/list.hpp"

#include <limits>

namespace base::list {

Result<uint64_t> parse_u64(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return Error("cannot parse integer from empty string");
  uint64_t value = 0;
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  // Checking all characters first makes a bad character win over overflow, however long the number
  // is.
  for (char c : text) {
    if (c < '0' || c > '9') return Error("invalid digit found in string");
  }
  for (char c : text) {
    uint64_t digit = static_cast<uint64_t>(c - '0');
    // Tests before multiplying, so value never wraps: at 1844674407370955161 a next digit of 5
    // passes and 6 fails.
    if (value > (kMax - digit) / 10) return Error("number too large to fit in target type");
    value = value * 10 + digit;
  }
  return value;
}

Result<PageCursor> PageCursor::create(std::string_view text) {
  size_t first = text.find(':');
  if (first == std::string_view::npos) return PageCursor(0);
  std::string_view rest = text.substr(first + 1);
  std::string_view piece = rest.substr(0, rest.find(':'));
  return PageCursor(KIV_TRY(parse_u64(piece)));
}

}  // namespace base::list
