#pragma once
// The wording of a failed match: six lines giving the line and column of the furthest
// failure, that line of the source with a marker under the column, and what was expected
// or not allowed there, in words.

#include <string>
#include <string_view>
#include <vector>

#include "template-engine/parser/grammar.hpp"
#include "template-engine/parser/rule.hpp"

namespace vellet::parser {

// "a", "a or b", "a, b, or c", from the rules' descriptions in list order.
std::string describe_rules(const std::vector<Rule>& rules);

// The message for `failure` of a run over `source`. `failure.position` must lie on a
// character boundary of `source`, at most its length.
std::string parse_error_message(std::string_view source, const ParseFailure& failure);

}  // namespace vellet::parser
