#pragma once
// A character scanner shared by our RON and JSON5 readers: position tracking, blanks
// and comments, quoted strings with escapes, and numbers.

#include <string>
#include <string_view>

#include "base/error.hpp"
#include "formats/formats.hpp"

namespace formats {

class Scanner {
 public:
  explicit Scanner(std::string_view text) : text_(text) {}

  bool at_end() const { return pos_ >= text_.size(); }
  char peek(size_t ahead = 0) const {
    return pos_ + ahead < text_.size() ? text_[pos_ + ahead] : '\0';
  }
  char next();
  bool consume(char c);
  bool consume_word(std::string_view word);

  // Skips blanks, line breaks, "//" and "/* */" comments (nested when `nested`).
  base::Status skip_blanks(bool nested_comments);
  // A string quoted by the current character (" or '), escapes decoded to UTF-8.
  base::Result<std::string> quoted_string();
  // An identifier [A-Za-z_][A-Za-z0-9_]*; empty when none starts here.
  std::string identifier();
  // A number: decimal, hexadecimal (0x), octal (0o) or binary (0b), with "_" separators
  // when `underscores`, and the words given in `inf`/`nan` ("inf" for RON, "Infinity"
  // for JSON5).
  base::Result<Tree> number(bool underscores, std::string_view inf, std::string_view nan);

  // Reads "item, item, ..." up to `close` (a trailing "," allowed), the opening
  // character already consumed; `item` reads one item and returns a Status.
  template <class ReadItem>
  base::Status delimited(char close, bool nested_comments, ReadItem&& item) {
    while (true) {
      KIV_TRY(skip_blanks(nested_comments));
      if (consume(close)) return {};
      KIV_TRY(item());
      KIV_TRY(skip_blanks(nested_comments));
      if (consume(close)) return {};
      if (!consume(',')) return error(std::string("expected ',' or '") + close + "'");
    }
  }

  // An error at the current position: "<what> at line L column C".
  base::Error error(std::string_view what) const;

 private:
  std::string_view text_;
  size_t pos_ = 0;
  size_t line_ = 1;
  size_t col_ = 1;
};

}  // namespace formats
