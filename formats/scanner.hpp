#pragma once
// A character scanner shared by our RON and JSON5 readers: position tracking, blanks
// and comments, quoted strings with escapes, identifiers and numbers. The two formats
// differ in details that `Syntax` names.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.hpp"
#include "formats/formats.hpp"

namespace formats {

struct Syntax {
  bool nested_comments = false;  // "/* /* */ */"
  bool underscores = false;      // "1_000" and "0xff_ff"
  bool octal_binary = false;     // "0o17" and "0b101" besides "0x1f"
  bool leading_zeros = false;    // "007" reads as 7
  bool braced_unicode = false;   // "\u{1F600}" besides "\u0041"
  bool unicode_blanks = false;   // \v, \f, U+00A0, U+FEFF, U+2028, U+2029 and spaces (Zs)
  std::string_view inf;          // the word of infinity
  std::string_view nan;          // the word of not-a-number
};

class Scanner {
 public:
  Scanner(std::string_view text, const Syntax& syntax) : text_(text), syntax_(syntax) {}

  bool at_end() const { return pos_ >= text_.size(); }
  char peek(size_t ahead = 0) const {
    return pos_ + ahead < text_.size() ? text_[pos_ + ahead] : '\0';
  }
  char next();
  bool consume(char c);
  bool consume_word(std::string_view word);

  // Skips blanks, line breaks, "//" and "/* */" comments.
  base::Status skip_blanks();
  // A string quoted by the current character (" or '), escapes decoded to UTF-8.
  base::Result<std::string> quoted_string();
  // An ASCII identifier [A-Za-z_$][A-Za-z0-9_$]*; empty when none starts here.
  std::string identifier();
  // An ECMAScript identifier name: a character of ID_Start, "$" or "_", then characters
  // of ID_Continue, "$", ZWNJ or ZWJ, each of them also written as a \uXXXX escape.
  // Empty when none starts here; an escape of a character that may not stand there is
  // an error.
  base::Result<std::string> identifier_name();
  // A number: decimal or hexadecimal (and octal and binary where the syntax has them),
  // or the syntax's words of infinity and not-a-number, with an optional sign.
  base::Result<Tree> number();

  // Fails with "nesting deeper than ..." when a container opened with `enclosing`
  // containers around it would pass kMaxDepth.
  base::Status enter_container(int enclosing) const;

  // Reads "item, item, ..." up to `close` (a trailing "," allowed), the opening
  // character already consumed; `item` reads one item and returns a Status.
  template <class ReadItem>
  base::Status delimited(char close, ReadItem&& item) {
    while (true) {
      KIV_TRY(skip_blanks());
      if (consume(close)) return {};
      KIV_TRY(item());
      KIV_TRY(skip_blanks());
      if (consume(close)) return {};
      if (!consume(',')) return error(std::string("expected ',' or '") + close + "'");
    }
  }

  // An error at the current position: "<what> at line L column C".
  base::Error error(std::string_view what) const;

 private:
  base::Result<unsigned> hex_value(size_t digits);
  // The code point that starts at the current position (negative when the bytes are no
  // UTF-8) and its length in bytes.
  std::pair<int32_t, int32_t> peek_code_point() const;
  // The length in bytes of the blank at the current position; 0 when there is none.
  size_t blank_size() const;
  base::Result<char32_t> unicode_escape();

  std::string_view text_;
  Syntax syntax_;
  size_t pos_ = 0;
  size_t line_ = 1;
  size_t col_ = 1;
};

}  // namespace formats
