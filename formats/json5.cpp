// JSON5: JSON plus comments, Unicode blanks, trailing commas, identifier member names (Unicode,
// with \u escapes), single-quoted strings, hexadecimal numbers, leading "+" and bare "." in
// numbers, Infinity and NaN.
#include <cmath>

#include "formats/limits.hpp"
#include "formats/scanner.hpp"

namespace formats {
namespace {

// Reads JSON5 text into a Tree by recursive descent. read_json5 checks the size, then document()
// reads one value and accepts nothing but blanks after it. value() picks a branch from the next
// character, and object() and array() call it again for their contents with the nesting count
// raised by one. They share the position held in one Scanner, so each step has to leave it just
// past what it has read.
constexpr Syntax kJson5{.unicode_blanks = true, .inf = "Infinity", .nan = "NaN"};

class Json5Reader {
 public:
  explicit Json5Reader(std::string_view text) : s_(text, kJson5) {}

  base::Result<Tree> document() {
    Tree v = KIV_TRY(value(0));
    KIV_TRY(s_.skip_blanks());
    if (!s_.at_end()) return s_.error("unexpected trailing characters");
    return v;
  }

 private:
  // `enclosing`: how many containers hold this value.
  base::Result<Tree> value(int enclosing) {
    KIV_TRY(s_.skip_blanks());
    char c = s_.peek();
    if (c == '"' || c == '\'') return Tree(KIV_TRY(s_.quoted_string()));
    if (c == '{') return object(enclosing);
    if (c == '[') return array(enclosing);
    if (c == '-' || c == '+' || c == '.' || std::isdigit(static_cast<unsigned char>(c)) ||
        c == 'I' || c == 'N') {
      // Only "Na" can begin NaN, so a word such as Nope is refused here and never reaches the
      // number reader.
      if (c == 'N' && s_.peek(1) != 'a') return s_.error("unexpected character");
      return s_.number();
    }
    if (s_.consume_word("true")) return true;
    if (s_.consume_word("false")) return false;
    if (s_.consume_word("null")) return nullptr;
    if (s_.at_end()) return s_.error("unexpected end of input");
    return s_.error("unexpected character");
  }

  base::Result<Tree> object(int enclosing) {
    // The depth is checked before the recursion goes on: in [[1]] the outer array passes 0 and the
    // inner one 1.
    KIV_TRY(s_.enter_container(enclosing));
    s_.next();
    Tree out = Tree::object();
    KIV_TRY(s_.delimited('}', [&]() -> base::Status {
      std::string key;
      if (s_.peek() == '"' || s_.peek() == '\'') {
        key = KIV_TRY(s_.quoted_string());
      } else {
        key = KIV_TRY(s_.identifier_name());
        // An empty name is refused only when unquoted; the quoted key "" is kept.
        if (key.empty()) return s_.error("expected a member name");
      }
      KIV_TRY(s_.skip_blanks());
      if (!s_.consume(':')) return s_.error("expected ':'");
      // A repeated key overwrites the earlier value: {a: 1, a: 2} gives a = 2.
      out[key] = KIV_TRY(value(enclosing + 1));
      return {};
    }));
    return out;
  }

  base::Result<Tree> array(int enclosing) {
    KIV_TRY(s_.enter_container(enclosing));
    s_.next();
    Tree out = Tree::array();
    KIV_TRY(s_.delimited(']', [&]() -> base::Status {
      out.push_back(KIV_TRY(value(enclosing + 1)));
      return {};
    }));
    return out;
  }

  Scanner s_;
};

}  // namespace

base::Result<Tree> read_json5(std::string_view text) {
  KIV_TRY(limits::check_size(text));
  return Json5Reader(text).document();
}

}  // namespace formats
