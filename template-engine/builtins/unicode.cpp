/*
 * Walks UTF-8 texts one code point at a time and leaves character properties and case mapping to
 * ICU. Counting and trimming are loops over the same decoder, so they agree on where a character
 * ends, even in ill-formed text. Trimming returns views into the caller's text, while case mapping
 * builds a new string.
 */
#include "template-engine/builtins/unicode.hpp"

#include <fmt/format.h>
#include <unicode/ucasemap.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <memory>

namespace vellet::builtins::unicode {

char32_t next_code_point(std::string_view text, std::size_t& pos) {
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  auto i = static_cast<int32_t>(pos);
  UChar32 c;
  U8_NEXT(s, i, static_cast<int32_t>(text.size()), c);
  pos = static_cast<std::size_t>(i);
  return c < 0 ? U'\uFFFD' : static_cast<char32_t>(c);
}

std::size_t count_code_points(std::string_view text) {
  std::size_t n = 0;
  for (std::size_t pos = 0; pos < text.size(); ++n) next_code_point(text, pos);
  return n;
}

namespace {

// The root locale: no language's tailoring (Turkish dotted i, Lithuanian, Greek accent
// removal) applies. A case map may be shared by threads once made; it is never freed,
// as renders may still run while the process exits.
const UCaseMap* root_case_map() {
  // A failed open leaves null here for good; it is not retried, and each case mapping then reports
  // the error.
  static const UCaseMap* map = [] {
    UErrorCode status = U_ZERO_ERROR;
    return ucasemap_open("", 0, &status);
  }();
  return map;
}

using MapFn = int32_t (*)(const UCaseMap*, char*, int32_t, const char*, int32_t, UErrorCode*);

errors::Result<std::string> map_case(std::string_view text, MapFn fn) {
  const UCaseMap* map = root_case_map();
  if (map == nullptr) return errors::Error::msg("Cannot map letter case: ICU is not usable");
  // A first guess of one and a half times the input plus 4: 10 bytes get room for 19.
  std::string out(text.size() + text.size() / 2 + 4, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    // Reset for each attempt, because ICU functions do nothing when handed a status that already
    // holds a failure.
    UErrorCode status = U_ZERO_ERROR;
    int32_t n = fn(map, out.data(), static_cast<int32_t>(out.size()), text.data(),
                   static_cast<int32_t>(text.size()), &status);
    if (status == U_BUFFER_OVERFLOW_ERROR && attempt == 0) {
      // On overflow ICU returns the full length needed, so the second attempt has exactly enough
      // room.
      out.assign(static_cast<std::size_t>(n), '\0');
      continue;
    }
    // A result that fills the buffer exactly has no room for a final zero. ICU reports that as a
    // warning, which U_FAILURE does not count.
    if (U_FAILURE(status)) {
      return errors::Error::msg(fmt::format("Cannot map letter case: {}", u_errorName(status)));
    }
    out.resize(static_cast<std::size_t>(n));
    return out;
  }
  return errors::Error::msg("Cannot map letter case: the result kept growing");
}

}  // namespace

errors::Result<std::string> to_upper(std::string_view text) {
  return map_case(text, &ucasemap_utf8ToUpper);
}

errors::Result<std::string> to_lower(std::string_view text) {
  return map_case(text, &ucasemap_utf8ToLower);
}

bool is_white_space(char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)) != 0; }

bool is_word_char(char32_t c) {
  auto cp = static_cast<UChar32>(c);
  if (u_hasBinaryProperty(cp, UCHAR_ALPHABETIC) || u_hasBinaryProperty(cp, UCHAR_JOIN_CONTROL)) {
    return true;
  }
  // The mask has one bit set, for the character's general category, so a single AND tests several
  // categories.
  auto mask = static_cast<std::uint32_t>(U_GET_GC_MASK(cp));
  return (mask & (U_GC_M_MASK | U_GC_ND_MASK | U_GC_PC_MASK)) != 0;
}

std::string_view trim_start(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    // Decoding moves a copy, so `pos` still stands before the character that ends the loop.
    std::size_t next = pos;
    if (!is_white_space(next_code_point(text, next))) break;
    pos = next;
  }
  return text.substr(pos);
}

std::string_view trim_end(std::string_view text) {
  // Walk forward, remembering where the last non-space character ends: UTF-8 is read
  // reliably only from the front.
  std::size_t end = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    // For "a b " `end` becomes 1, stays there over the inner space, becomes 3 after "b" and stays.
    // A text of white space alone leaves it 0.
    if (!is_white_space(next_code_point(text, pos))) end = pos;
  }
  return text.substr(0, end);
}

std::string_view trim(std::string_view text) { return trim_end(trim_start(text)); }

}  // namespace vellet::builtins::unicode
