#include "formats/scanner.hpp"

#include "base/utf8.hpp"

#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace formats {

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
  if (peek() != c) return false;
  next();
  return true;
}

bool Scanner::consume_word(std::string_view word) {
  if (text_.substr(pos_, word.size()) != word) return false;
  char after = peek(word.size());
  if (std::isalnum(static_cast<unsigned char>(after)) || after == '_') return false;
  for (size_t i = 0; i < word.size(); ++i) next();
  return true;
}

base::Status Scanner::skip_blanks(bool nested_comments) {
  while (!at_end()) {
    char c = peek();
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      next();
    } else if (c == '/' && peek(1) == '/') {
      while (!at_end() && peek() != '\n') next();
    } else if (c == '/' && peek(1) == '*') {
      next();
      next();
      int depth = 1;
      while (depth > 0) {
        if (at_end()) return error("unterminated block comment");
        if (nested_comments && peek() == '/' && peek(1) == '*') {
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

base::Result<std::string> Scanner::quoted_string() {
  char quote = next();
  std::string out;
  auto hex_digits = [&](size_t n) -> base::Result<unsigned> {
    unsigned v = 0;
    for (size_t i = 0; i < n; ++i) {
      char h = next();
      int d = std::isdigit(static_cast<unsigned char>(h)) ? h - '0'
              : (h >= 'a' && h <= 'f')                    ? h - 'a' + 10
              : (h >= 'A' && h <= 'F')                    ? h - 'A' + 10
                                                          : -1;
      if (d < 0) return error("invalid escape sequence");
      v = v * 16 + static_cast<unsigned>(d);
    }
    return v;
  };
  while (true) {
    if (at_end()) return error("unterminated string");
    char c = next();
    if (c == quote) return out;
    if (c != '\\') {
      out.push_back(c);
      continue;
    }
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
      case 'x': base::append_utf8(out, KIV_TRY(hex_digits(2))); break;
      case 'u': {
        unsigned cp;
        if (consume('{')) {  // RON's \u{...}
          cp = 0;
          while (!consume('}')) {
            if (at_end()) return error("invalid escape sequence");
            cp = cp * 16 + KIV_TRY(hex_digits(1));
          }
        } else {
          cp = KIV_TRY(hex_digits(4));
          if (cp >= 0xD800 && cp <= 0xDBFF && peek() == '\\' && peek(1) == 'u') {
            next();
            next();
            unsigned low = KIV_TRY(hex_digits(4));
            if (low < 0xDC00 || low > 0xDFFF) return error("invalid surrogate pair");
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          }
        }
        if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return error("invalid code point");
        base::append_utf8(out, cp);
        break;
      }
      case '\0': return error("unterminated string");
      default: out.push_back(e); break;  // \" \' \\ \/ and identity escapes
    }
  }
}

std::string Scanner::identifier() {
  std::string out;
  char c = peek();
  if (!(std::isalpha(static_cast<unsigned char>(c)) || c == '_' || c == '$')) return out;
  while (std::isalnum(static_cast<unsigned char>(peek())) || peek() == '_' || peek() == '$') {
    out.push_back(next());
  }
  return out;
}

base::Result<Tree> Scanner::number(bool underscores, std::string_view inf, std::string_view nan) {
  bool negative = false;
  if (peek() == '+' || peek() == '-') negative = next() == '-';
  if (consume_word(inf)) return negative ? -INFINITY : INFINITY;
  if (consume_word(nan)) return NAN;
  int base = 10;
  if (peek() == '0' && (peek(1) == 'x' || peek(1) == 'X')) base = 16;
  if (peek() == '0' && (peek(1) == 'o' || peek(1) == 'b')) base = peek(1) == 'o' ? 8 : 2;
  std::string digits;
  if (base != 10) {
    next();
    next();
    while (std::isxdigit(static_cast<unsigned char>(peek())) || (underscores && peek() == '_')) {
      char c = next();
      if (c != '_') digits.push_back(c);
    }
    if (digits.empty()) return error("invalid number");
    errno = 0;
    char* end = nullptr;
    long long v = std::strtoll(digits.c_str(), &end, base);
    if (errno != 0 || *end != '\0') return error("invalid number");
    return negative ? -v : v;
  }
  bool is_float = false;
  auto take_digits = [&] {
    while (std::isdigit(static_cast<unsigned char>(peek())) || (underscores && peek() == '_')) {
      char c = next();
      if (c != '_') digits.push_back(c);
    }
  };
  take_digits();
  if (peek() == '.') {
    is_float = true;
    digits.push_back(next());
    take_digits();
  }
  if (peek() == 'e' || peek() == 'E') {
    is_float = true;
    digits.push_back(next());
    if (peek() == '+' || peek() == '-') digits.push_back(next());
    take_digits();
  }
  if (digits.empty() || digits == ".") return error("invalid number");
  if (negative) digits.insert(digits.begin(), '-');
  errno = 0;
  char* end = nullptr;
  if (!is_float) {
    long long v = std::strtoll(digits.c_str(), &end, 10);
    if (errno == 0 && *end == '\0') return v;
    errno = 0;
  }
  double d = std::strtod(digits.c_str(), &end);
  if (*end != '\0') return error("invalid number");
  return d;
}

base::Error Scanner::error(std::string_view what) const {
  return base::Error(std::string(what) + " at line " + std::to_string(line_) + " column " +
                     std::to_string(col_));
}

}  // namespace formats
