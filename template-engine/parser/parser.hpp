#pragma once
// The parse entry: a template text to its top-level nodes.
//
// The text is matched against the grammar's start rule; a failed match becomes a `Msg`
// error holding the six-line parse-error message, and the only other errors are the
// conversions of literals ("Integer out of bounds: `...`"). Nothing is trimmed here:
// each node only records the whitespace flags of its tags, which whitespace control
// applies afterwards. Internal faults (a match the grammar cannot produce) are returned
// as errors too, never as an abort, and so is running out of memory.

#include <string>
#include <string_view>

#include "template-engine/errors.hpp"
#include "template-engine/parser/ast.hpp"

namespace vellet::parser {

errors::Result<ast::Body> parse(std::string_view text);

// The error of a parse that could not get the memory it needed.
inline constexpr std::string_view kParseOutOfMemory = "Not enough memory to parse the template";

// The text of a quoted string literal without its delimiters (every occurrence of its
// first character removed); no escape processing.
std::string replace_string_markers(std::string_view literal);

}  // namespace vellet::parser
