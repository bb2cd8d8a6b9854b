#pragma once
// ASCII slugs: texts turned into lower-case letters, digits and single dashes, with
// non-ASCII characters spelled through a transcription table.
//
// The table is data compiled into the program (builtins/data/slug.txt): for a code point
// from U+0080 up it holds a short ASCII text, an empty text (the character adds nothing)
// or nothing (the character is absent and counts as a separator). Hangul syllables are
// spelled by their jamo, which the table holds.

#include <optional>
#include <string>
#include <string_view>

namespace vellet::builtins::slug {

// The transcription of a non-ASCII code point, or nothing when it has none.
std::optional<std::string> transcription(char32_t c);

// The slug of `text`: ASCII letters lower-cased and digits kept; every run of other
// characters (after transcription) becomes one "-", never at the start or the end.
std::string slugify(std::string_view text);

}  // namespace vellet::builtins::slug
