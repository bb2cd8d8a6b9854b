#pragma once
// Splitting a text into extended grapheme clusters (Unicode Standard Annex #29), the
// items a for loop visits in a string.

#include <cstddef>
#include <string_view>
#include <vector>

#include "template-engine/errors.hpp"

namespace vellet::renderer {

// The byte offsets where each cluster of `text` ends, in order; the last is text.size().
// Empty for the empty text. Fails only when the Unicode library cannot be used.
errors::Result<std::vector<std::size_t>> grapheme_ends(std::string_view text);

}  // namespace vellet::renderer
