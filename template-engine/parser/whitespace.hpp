#pragma once
// Whitespace control: applies the "-" markers that the parser recorded in each tag's
// flags, cutting the whitespace of the literal text next to a marked tag (and of the
// first and last text inside a body, and of a raw section's own text).
//
// Whitespace here is Unicode White_Space, wider than the grammar's four characters: a
// no-break space is trimmed although the grammar treats it as text.

#include <optional>
#include <string_view>

#include "template-engine/parser/ast.hpp"

namespace vellet::parser {

// Consumes `nodes` and returns them trimmed, in order. `body_flags`, for the body of a
// construct, asks for the leading whitespace of the first text (`left`) and the
// trailing whitespace of the last text (`right`) to be cut; the top level passes none.
// The else part of a for loop is left exactly as parsed.
ast::Body remove_whitespace(ast::Body nodes, std::optional<ast::WS> body_flags = std::nullopt);

std::string_view trim_start_whitespace(std::string_view text);
std::string_view trim_end_whitespace(std::string_view text);

}  // namespace vellet::parser
