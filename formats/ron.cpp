// RON: structs "Name(field: value)", maps "{key: value}", lists, tuples, strings (also
// raw r#"..."#), chars, numbers, booleans, Some/None, unit, comments and trailing commas.
#include <cmath>

#include "formats/limits.hpp"
#include "formats/scanner.hpp"

namespace formats {
namespace {

// Reads RON text into a Tree by recursive descent over one Scanner. document() skips leading
// attributes, reads a single value and refuses anything but blanks after it. value() chooses by
// the next character and falls back to an identifier, which may be a keyword, Some, a struct name
// or a bare variant. Lists, maps and parentheses call value() again with the depth raised by one.
// Struct names are dropped and Some is unwrapped, so the Tree keeps only the data.
constexpr Syntax kRon{.nested_comments = true,
                      .underscores = true,
                      .octal_binary = true,
                      .leading_zeros = true,
                      .braced_unicode = true,
                      .inf = "inf",
                      .nan = "NaN"};

class RonReader {
 public:
  explicit RonReader(std::string_view text) : s_(text, kRon) {}

  base::Result<Tree> document() {
    KIV_TRY(skip());
    // Inner attributes such as #![enable(implicit_some)] change nothing we read.
    while (s_.peek() == '#' && s_.peek(1) == '!') {
      // The at_end() test ends the loop when the closing bracket is missing.
      while (!s_.at_end() && s_.next() != ']') {
      }
      KIV_TRY(skip());
    }
    Tree v = KIV_TRY(value(0));
    KIV_TRY(skip());
    if (!s_.at_end()) return s_.error("unexpected trailing characters");
    return v;
  }

 private:
  base::Status skip() { return s_.skip_blanks(); }

  // `depth`: how many containers (and Some wrappers) hold this value.
  base::Result<Tree> value(int depth) {
    KIV_TRY(skip());
    char c = s_.peek();
    if (c == '"') return Tree(KIV_TRY(s_.quoted_string()));
    if (c == '\'') return Tree(KIV_TRY(s_.quoted_string()));
    // The second character decides, so a name such as red still reaches identifier() below.
    if (c == 'r' && (s_.peek(1) == '"' || s_.peek(1) == '#')) return raw_string();
    if (c == '[') return list(depth);
    if (c == '{') return map(depth);
    if (c == '(') return parens(depth);
    if (c == '-' || c == '+' || c == '.' || std::isdigit(static_cast<unsigned char>(c))) {
      return s_.number();
    }
    std::string name = s_.identifier();
    if (name.empty()) return s_.error("unexpected character");
    if (name == "true") return true;
    if (name == "false") return false;
    if (name == "None") return nullptr;
    // Unsigned inf and NaN arrive as identifiers; a signed one was already sent to number() by its
    // first character.
    if (name == "inf") return INFINITY;
    if (name == "NaN") return NAN;
    KIV_TRY(skip());
    if (name == "Some") {
      // Some(...) adds no level to the tree but one to the reader's recursion.
      KIV_TRY(s_.enter_container(depth));
      if (!s_.consume('(')) return s_.error("expected '(' after Some");
      Tree inner = KIV_TRY(value(depth + 1));
      KIV_TRY(skip());
      // One trailing comma is allowed, as in Some(5,), which reads as 5. Some(None) gives null,
      // just like None.
      s_.consume(',');
      KIV_TRY(skip());
      if (!s_.consume(')')) return s_.error("expected ')'");
      return inner;
    }
    // The name is not passed on: Point(x: 1) reads the same as (x: 1).
    if (s_.peek() == '(') return parens(depth);
    return name;  // a unit struct or enum variant: its name
  }

  // Backslashes are kept as they are, since nothing here handles escapes. The text ends only at a
  // quote followed by as many # as stood before the opening one.
  base::Result<Tree> raw_string() {
    s_.next();  // r
    size_t hashes = 0;
    while (s_.consume('#')) ++hashes;
    if (!s_.consume('"')) return s_.error("expected '\"' in raw string");
    std::string out;
    while (true) {
      if (s_.at_end()) return s_.error("unterminated raw string");
      char c = s_.next();
      if (c == '"') {
        size_t seen = 0;
        while (seen < hashes && s_.peek(seen) == '#') ++seen;
        // With r##"a"#b"## the quote after a is followed by one # where two are needed, so it is
        // kept as text and the result is a"#b.
        if (seen == hashes) {
          for (size_t i = 0; i < hashes; ++i) s_.next();
          return Tree(out);
        }
      }
      out.push_back(c);
    }
  }

  base::Result<Tree> list(int depth) {
    KIV_TRY(s_.enter_container(depth));
    s_.next();
    Tree out = Tree::array();
    KIV_TRY(s_.delimited(']', [&]() -> base::Status {
      out.push_back(KIV_TRY(value(depth + 1)));
      return {};
    }));
    return out;
  }

  base::Result<Tree> map(int depth) {
    KIV_TRY(s_.enter_container(depth));
    s_.next();
    Tree out = Tree::object();
    KIV_TRY(s_.delimited('}', [&]() -> base::Status {
      Tree key = KIV_TRY(value(depth + 1));
      std::string key_text;
      if (key.is_string()) {
        key_text = key.get<std::string>();
      } else if (key.is_number() || key.is_boolean()) {
        // Tree keys are text, so 1 becomes "1" and true becomes "true". A map with both 1 and "1"
        // therefore ends up with one entry, the later one.
        key_text = key.dump();
      } else {
        return s_.error("map keys must be text, numbers or booleans");
      }
      KIV_TRY(skip());
      if (!s_.consume(':')) return s_.error("expected ':'");
      out[key_text] = KIV_TRY(value(depth + 1));
      return {};
    }));
    return out;
  }

  // "(" after an optional struct name: a struct when it starts "field:", else a tuple.
  base::Result<Tree> parens(int depth) {
    KIV_TRY(s_.enter_container(depth));
    s_.next();
    KIV_TRY(skip());
    // Both () and Name() give null, not an empty list or object.
    if (s_.consume(')')) return nullptr;  // unit
    // The lookahead runs on a copy, so s_ still stands at the first item when delimited() starts.
    Scanner probe = s_;
    std::string field = probe.identifier();
    KIV_TRY(probe.skip_blanks());
    // The first item decides for the whole group: (x: 1) becomes an object, while (x, 1) becomes
    // the list ["x", 1]. After a first field each further item needs a name too, so (x: 1, 2)
    // fails.
    bool is_struct = !field.empty() && probe.peek() == ':';
    Tree out = is_struct ? Tree::object() : Tree::array();
    KIV_TRY(s_.delimited(')', [&]() -> base::Status {
      if (!is_struct) {
        out.push_back(KIV_TRY(value(depth + 1)));
        return {};
      }
      std::string name = s_.identifier();
      if (name.empty()) return s_.error("expected a field name");
      KIV_TRY(skip());
      if (!s_.consume(':')) return s_.error("expected ':'");
      out[name] = KIV_TRY(value(depth + 1));
      return {};
    }));
    return out;
  }

  Scanner s_;
};

}  // namespace

base::Result<Tree> read_ron(std::string_view text) {
  // The size is checked before any text is scanned.
  KIV_TRY(limits::check_size(text));
  return RonReader(text).document();
}

}  // namespace formats
