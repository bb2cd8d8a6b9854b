#pragma once
// Unicode text handling for the built-ins, over ICU: code points of UTF-8 texts, case
// mapping, and the character classes the filters name.

#include <cstddef>
#include <string>
#include <string_view>

#include "template-engine/errors.hpp"

namespace vellet::builtins::unicode {

// The code point that starts at `pos`, advancing `pos` past it. An ill-formed sequence
// gives U+FFFD and is skipped as one unit. `pos` must be below text.size().
char32_t next_code_point(std::string_view text, std::size_t& pos);

// The number of code points of the text.
std::size_t count_code_points(std::string_view text);

// The default (untailored) full case mappings: one character may become several ("ß"
// upper-cased is "SS"); lower-casing applies the Final_Sigma rule and nothing else that
// depends on context or language. Fails only when ICU does.
errors::Result<std::string> to_upper(std::string_view text);
errors::Result<std::string> to_lower(std::string_view text);

// The White_Space property: U+0009..U+000D, U+0020, U+0085, U+00A0, U+1680,
// U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000.
bool is_white_space(char32_t c);

// A word character as Unicode regular expressions define \w: Alphabetic, marks,
// decimal digits, connector punctuation (such as "_") and the join controls.
bool is_word_char(char32_t c);

// The text without leading, trailing or both kinds of White_Space.
std::string_view trim_start(std::string_view text);
std::string_view trim_end(std::string_view text);
std::string_view trim(std::string_view text);

}  // namespace vellet::builtins::unicode
