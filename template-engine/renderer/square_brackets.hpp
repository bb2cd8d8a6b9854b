#pragma once
// The bracket contents of a variable path that must be evaluated as paths themselves.

#include <string>
#include <string_view>
#include <vector>

namespace vellet::renderer::square_brackets {

// For each top-level "[...]" in order: quoted contents ("['a']") and unsigned decimal
// indexes ("[0]", "[+1]") are left out; anything else, nested brackets included
// ("b[c]" of "a[b[c]]"), is returned. An unclosed bracket ends the scan.
std::vector<std::string_view> pull_out_square_bracket(std::string_view path);

}  // namespace vellet::renderer::square_brackets
