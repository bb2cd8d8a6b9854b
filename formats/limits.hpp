#pragma once
// The bounds every reader applies to its input, with the texts of their errors.

#include <string>
#include <string_view>

#include "base/error.hpp"

namespace formats::limits {

// Fails with "document too large: N bytes (at most M)" past kMaxDocumentBytes.
base::Status check_size(std::string_view text);

// "nesting deeper than 128 levels"; readers add the position where they know it.
std::string too_deep();

inline constexpr std::string_view kNumberOutOfRange = "number out of range";

}  // namespace formats::limits
