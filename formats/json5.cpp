// JSON5: JSON plus comments, trailing commas, unquoted identifier keys, single-quoted
// strings, hexadecimal numbers, leading "+" and bare "." in numbers, Infinity and NaN.
#include <cmath>

#include "formats/scanner.hpp"

namespace formats {
namespace {

constexpr int kMaxDepth = 128;

class Json5Reader {
 public:
  explicit Json5Reader(std::string_view text) : s_(text) {}

  base::Result<Tree> document() {
    Tree v = KIV_TRY(value(0));
    KIV_TRY(skip());
    if (!s_.at_end()) return s_.error("unexpected trailing characters");
    return v;
  }

 private:
  base::Status skip() { return s_.skip_blanks(false); }

  base::Result<Tree> value(int depth) {
    if (depth > kMaxDepth) return s_.error("nesting too deep");
    KIV_TRY(skip());
    char c = s_.peek();
    if (c == '"' || c == '\'') return Tree(KIV_TRY(s_.quoted_string()));
    if (c == '{') return object(depth);
    if (c == '[') return array(depth);
    if (c == '-' || c == '+' || c == '.' || std::isdigit(static_cast<unsigned char>(c)) ||
        c == 'I' || c == 'N') {
      if (c == 'N' && s_.peek(1) != 'a') return s_.error("unexpected character");
      return s_.number(false, "Infinity", "NaN");
    }
    if (s_.consume_word("true")) return true;
    if (s_.consume_word("false")) return false;
    if (s_.consume_word("null")) return nullptr;
    if (s_.at_end()) return s_.error("unexpected end of input");
    return s_.error("unexpected character");
  }

  base::Result<Tree> object(int depth) {
    s_.next();
    Tree out = Tree::object();
    KIV_TRY(s_.delimited('}', false, [&]() -> base::Status {
      std::string key;
      if (s_.peek() == '"' || s_.peek() == '\'') {
        key = KIV_TRY(s_.quoted_string());
      } else {
        key = s_.identifier();
        if (key.empty()) return s_.error("expected a member name");
      }
      KIV_TRY(skip());
      if (!s_.consume(':')) return s_.error("expected ':'");
      out[key] = KIV_TRY(value(depth + 1));
      return {};
    }));
    return out;
  }

  base::Result<Tree> array(int depth) {
    s_.next();
    Tree out = Tree::array();
    KIV_TRY(s_.delimited(']', false, [&]() -> base::Status {
      out.push_back(KIV_TRY(value(depth + 1)));
      return {};
    }));
    return out;
  }

  Scanner s_;
};

}  // namespace

base::Result<Tree> read_json5(std::string_view text) { return Json5Reader(text).document(); }

}  // namespace formats
