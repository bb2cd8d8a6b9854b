/*
 * Turns text into blanks to skip, strings, identifiers and numbers by moving one cursor forward a
 * byte at a time, with the syntax flags deciding what is accepted. All movement goes through
 * next(), which keeps line and column in step with the position; the other methods look ahead with
 * peek() and then consume through it. String and member-name escapes share unicode_escape(), which
 * builds on hex_value(). Failures come from error(), which names the position reached so far. The
 * cursor is never rewound, so after a failure the scanner stays in the middle of the token.
 */
#include "formats/scanner.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "base/utf8.hpp"
#include "formats/limits.hpp"

namespace formats {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

int hex_digit(char h) {
  if (is_digit(h)) return h - '0';
  if (h >= 'a' && h <= 'f') return h - 'a' + 10;
  if (h >= 'A' && h <= 'F') return h - 'A' + 10;
  return -1;
}

constexpr char32_t kZwnj = 0x200C;
constexpr char32_t kZwj = 0x200D;

bool identifier_start(char32_t c) {
  return c == '$' || c == '_' || u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ID_START);
}

bool identifier_part(char32_t c) {
  return c == '$' || c == kZwnj || c == kZwj ||
         u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ID_CONTINUE);
}

}  // namespace

// Continuation bytes (10xxxxxx) leave the column alone, so columns count code points: the two
// bytes C3 A9 advance it by one. At the end it returns '\0' without moving, which keeps pos_ from
// passing the text size.
char Scanner::next() {
  if (at_end()) return '\0';
  char c = text_[pos_++];
  if (c == '\n') {
    ++line_;
    col_ = 1;
  } else if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) {
    ++col_;
  }
  return c;
}

bool Scanner::consume(char c) {
  if (at_end() || peek() != c) return false;
  next();
  return true;
}

// Matches whole words only: "inf" is not taken from "infinity" or "inf_1". An empty word never
// matches, so a syntax that leaves `inf` or `nan` unset simply has no such word. Nothing is
// consumed on a mismatch.
bool Scanner::consume_word(std::string_view word) {
  if (word.empty() || text_.substr(pos_, word.size()) != word) return false;
  char after = peek(word.size());
  if (std::isalnum(static_cast<unsigned char>(after)) || after == '_') return false;
  for (size_t i = 0; i < word.size(); ++i) next();
  return true;
}

std::pair<int32_t, int32_t> Scanner::peek_code_point() const {
  const auto* bytes = reinterpret_cast<const uint8_t*>(text_.data() + pos_);
  // Four bytes are the longest UTF-8 sequence, and the cap also keeps the length within int32_t
  // for large texts. At the end of the text the result is {-1, 0}.
  int32_t length = static_cast<int32_t>(std::min<size_t>(text_.size() - pos_, 4));
  int32_t size = 0;
  UChar32 cp = -1;
  if (length > 0) U8_NEXT(bytes, size, length, cp);
  return {cp, size};
}

size_t Scanner::blank_size() const {
  if (at_end()) return 0;
  char c = peek();
  if (c == ' ' || c == '\t' || c == '\n' || c == '\r') return 1;
  if (!syntax_.unicode_blanks) return 0;
  if (c == '\v' || c == '\f') return 1;
  // Any other ASCII character is settled here, before the costlier decoding and property lookup.
  if (static_cast<unsigned char>(c) < 0x80) return 0;
  auto [cp, size] = peek_code_point();
  // These three are outside the Zs category, so u_charType() alone would miss them.
  bool blank = cp == 0xFEFF || cp == 0x2028 || cp == 0x2029 ||
               (cp >= 0 && u_charType(cp) == U_SPACE_SEPARATOR);
  return blank ? static_cast<size_t>(size) : 0;
}

base::Status Scanner::skip_blanks() {
  while (!at_end()) {
    char c = peek();
    if (size_t blank = blank_size(); blank > 0) {
      for (size_t i = 0; i < blank; ++i) next();
    } else if (c == '/' && peek(1) == '/') {
      while (!at_end() && peek() != '\n') next();
    } else if (c == '/' && peek(1) == '*') {
      next();
      next();
      int depth = 1;
      while (depth > 0) {
        if (at_end()) return error("unterminated block comment");
        if (syntax_.nested_comments && peek() == '/' && peek(1) == '*') {
          next();
          next();
          ++depth;
        } else if (peek() == '*' && peek(1) == '/') {
          next();
          next();
          --depth;
        } else {
          next();
        }
      }
    } else {
      break;
    }
  }
  return {};
}

// Reads exactly `digits` digits. The callers ask for 2 or 4, so the value stays within 0xFFFF and
// cannot overflow.
base::Result<unsigned> Scanner::hex_value(size_t digits) {
  unsigned v = 0;
  for (size_t i = 0; i < digits; ++i) {
    int d = hex_digit(peek());
    if (at_end() || d < 0) return error("invalid escape sequence");
    next();
    v = v * 16 + static_cast<unsigned>(d);
  }
  return v;
}

// After "\u": four hexadecimal digits (a UTF-16 surrogate pair as two escapes) or, where
// the syntax has them, one to six digits in braces.
base::Result<char32_t> Scanner::unicode_escape() {
  char32_t cp = 0;
  if (syntax_.braced_unicode && consume('{')) {
    size_t digits = 0;
    while (!consume('}')) {
      // Six digits reach past U+10FFFF already; more would only wrap around.
      if (at_end() || hex_digit(peek()) < 0 || ++digits > 6) {
        return error("invalid escape sequence");
      }
      cp = cp * 16 + static_cast<char32_t>(hex_digit(next()));
    }
    if (digits == 0) return error("invalid escape sequence");
  } else {
    cp = KIV_TRY(hex_value(4));
    // A high surrogate followed by another escape must form a pair; the second half has to be in
    // the four-digit form too.
    if (cp >= 0xD800 && cp <= 0xDBFF && peek() == '\\' && peek(1) == 'u') {
      next();
      next();
      unsigned low = KIV_TRY(hex_value(4));
      if (low < 0xDC00 || low > 0xDFFF) return error("invalid surrogate pair");
      cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
    }
  }
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return error("invalid code point");
  return cp;
}

base::Result<std::string> Scanner::quoted_string() {
  // The caller must stand on the opening quote; whatever character is here becomes the one that
  // closes the string, so the other kind of quote is plain text inside.
  char quote = next();
  std::string out;
  while (true) {
    if (at_end()) return error("unterminated string");
    char c = next();
    if (c == quote) return out;
    if (c != '\\') {
      out.push_back(c);
      continue;
    }
    if (at_end()) return error("unterminated string");
    char e = next();
    switch (e) {
      case 'n': out.push_back('\n'); break;
      case 't': out.push_back('\t'); break;
      case 'r': out.push_back('\r'); break;
      case 'b': out.push_back('\b'); break;
      case 'f': out.push_back('\f'); break;
      case 'v': out.push_back('\v'); break;
      case '0': out.push_back('\0'); break;
      case '\n': break;  // a line continuation
      // The two digits name a code point, not a raw byte: \xE9 is U+00E9, which takes two bytes in
      // the output.
      case 'x': base::append_utf8(out, KIV_TRY(hex_value(2))); break;
      case 'u': base::append_utf8(out, KIV_TRY(unicode_escape())); break;
      default: out.push_back(e); break;  // \" \' \\ \/ and identity escapes
    }
  }
}

std::string Scanner::identifier() {
  std::string out;
  char c = peek();
  // The cast matters: isalpha() and isalnum() are undefined for negative values, which bytes above
  // 0x7F have where char is signed.
  if (!(std::isalpha(static_cast<unsigned char>(c)) || c == '_' || c == '$')) return out;
  while (std::isalnum(static_cast<unsigned char>(peek())) || peek() == '_' || peek() == '$') {
    out.push_back(next());
  }
  return out;
}

base::Result<std::string> Scanner::identifier_name() {
  std::string out;
  while (!at_end()) {
    // Every accepted character adds at least one byte, so an empty `out` reliably means the first
    // position, where digits and joiners are refused.
    bool first = out.empty();
    if (peek() == '\\') {
      if (peek(1) != 'u') return error("invalid escape in a member name");
      next();
      next();
      char32_t cp = KIV_TRY(unicode_escape());
      if (!(first ? identifier_start(cp) : identifier_part(cp))) {
        return error("invalid escape in a member name");
      }
      base::append_utf8(out, cp);
      continue;
    }
    auto [cp, size] = peek_code_point();
    // An unescaped character that does not fit ends the name without an error and stays unread for
    // the caller; only a bad escape fails.
    if (cp < 0 || !(first ? identifier_start(static_cast<char32_t>(cp))
                          : identifier_part(static_cast<char32_t>(cp)))) {
      break;
    }
    for (int32_t i = 0; i < size; ++i) out.push_back(next());
  }
  return out;
}

base::Result<Tree> Scanner::number() {
  bool negative = false;
  if (peek() == '+' || peek() == '-') negative = next() == '-';
  // The words are tried before any digits, after the sign has been taken, so a signed infinity
  // works; the sign of a NaN is dropped.
  if (consume_word(syntax_.inf)) return negative ? -INFINITY : INFINITY;
  if (consume_word(syntax_.nan)) return NAN;
  int radix = 10;
  char prefix = peek() == '0' ? peek(1) : '\0';
  if (prefix == 'x' || prefix == 'X') radix = 16;
  if (syntax_.octal_binary && (prefix == 'o' || prefix == 'b')) radix = prefix == 'o' ? 8 : 2;
  std::string digits;
  // Collects a run of digits without its underscores, since strtoll() and strtod() would stop at
  // them: "1_000" is stored as "1000".
  auto take = [&](auto is_digit_char) {
    while (is_digit_char(peek()) || (syntax_.underscores && peek() == '_')) {
      char c = next();
      if (c != '_') digits.push_back(c);
    }
  };
  if (radix != 10) {
    next();
    next();
    // Takes hexadecimal digits for every radix; strtoll() then stops at one too large for it, so
    // "0o19" fails as a whole instead of reading as 1 with a 9 left over.
    take([](char c) { return hex_digit(c) >= 0; });
    if (digits.empty()) return error("invalid number");
    errno = 0;
    char* end = nullptr;
    long long v = std::strtoll(digits.c_str(), &end, radix);
    if (*end != '\0') return error("invalid number");
    if (errno == ERANGE) return error(limits::kNumberOutOfRange);
    // `digits` holds no sign here, so v is not negative and -v cannot overflow.
    return negative ? -v : v;
  }
  // "0" and "0.5" pass, as no digit follows the zero directly; "007" does not.
  if (!syntax_.leading_zeros && peek() == '0' && is_digit(peek(1))) {
    return error("leading zeros are not allowed");
  }
  bool is_float = false;
  take(is_digit);
  if (peek() == '.') {
    is_float = true;
    digits.push_back(next());
    take(is_digit);
  }
  if (peek() == 'e' || peek() == 'E') {
    is_float = true;
    digits.push_back(next());
    if (peek() == '+' || peek() == '-') digits.push_back(next());
    take(is_digit);
  }
  if (digits.empty() || digits == ".") return error("invalid number");
  // The sign goes in before conversion, so the lowest 64-bit integer, whose magnitude alone would
  // not fit, still reads as an integer.
  if (negative) digits.insert(digits.begin(), '-');
  errno = 0;
  char* end = nullptr;
  if (!is_float) {
    long long v = std::strtoll(digits.c_str(), &end, 10);
    if (errno == 0 && *end == '\0') return v;
    // Past 64 bits a decimal integer reads as a float, as in JSON.
    errno = 0;
  }
  double d = std::strtod(digits.c_str(), &end);
  // Incomplete forms end here: for "1e" strtod() stops at the "e", and for "e5" it converts
  // nothing.
  if (*end != '\0') return error("invalid number");
  if (std::isinf(d)) return error(limits::kNumberOutOfRange);
  return d;
}

// The outermost container passes 0, so exactly kMaxDepth levels are allowed.
base::Status Scanner::enter_container(int enclosing) const {
  if (enclosing >= kMaxDepth) return error(limits::too_deep());
  return {};
}

base::Error Scanner::error(std::string_view what) const {
  return base::Error(std::string(what) + " at line " + std::to_string(line_) + " column " +
                     std::to_string(col_));
}

}  // namespace formats
