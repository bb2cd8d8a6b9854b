#pragma once
// The text toolkit: UTF-8 well-formedness and ASCII case folding, shared by every part
// that checks outside bytes or compares protocol and setting names. Unicode case mapping
// is a different matter and lives with the template engine.

#include <cstddef>
#include <string>
#include <string_view>

namespace base {

// The first sequence of a text: its length and whether it is well-formed. An ill-formed
// sequence has the length of its maximal ill-formed prefix (at least 1), the part one
// U+FFFD replaces.
struct Utf8Sequence {
  size_t length = 0;
  bool ok = false;
};
// The first sequence of `text`, which must not be empty.
Utf8Sequence utf8_sequence(std::string_view text);

// Where the first ill-formed UTF-8 sequence of `text` starts, or text.size() when all of
// it is well-formed (no overlong forms, surrogates or values past U+10FFFF).
size_t utf8_valid_up_to(std::string_view text);

// Whether `text` is well-formed UTF-8.
bool valid_utf8(std::string_view text);

// Appends the UTF-8 form of code point `cp` (at most U+10FFFF) to `out`.
void append_utf8(std::string& out, char32_t cp);

// 'A'..'Z' to 'a'..'z'; every other byte (UTF-8 ones included) is kept.
constexpr char ascii_lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}
// Folds the ASCII letters of `text` in place.
void ascii_lower_in_place(std::string& text);
// A copy of `text` with its ASCII letters folded.
std::string ascii_lower(std::string_view text);
// Whether `a` and `b` are equal once their ASCII letters are folded.
bool iequals_ascii(std::string_view a, std::string_view b);

}  // namespace base
