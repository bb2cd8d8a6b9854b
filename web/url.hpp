#pragma once
// Percent-decoding and form-encoded queries, lenient the way browsers are: an escape
// that is not "%" and two hexadecimal digits stays as it is. (Boost.URL refuses such
// text outright, which would turn a stray "%" into a failed request.)

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace web {

// Decodes "%XX" escapes; with `plus_as_space`, "+" becomes a blank. The result may be
// any bytes, valid UTF-8 or not.
std::string percent_decode(std::string_view text, bool plus_as_space = false);

// `bytes` with every ill-formed UTF-8 sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// Splits an application/x-www-form-urlencoded text into name and value pairs in order:
// pieces between "&" (empty ones skipped), split at the first "=", "+" as blank,
// escapes decoded, then ill-formed UTF-8 replaced.
std::vector<std::pair<std::string, std::string>> parse_form(std::string_view text);

}  // namespace web
