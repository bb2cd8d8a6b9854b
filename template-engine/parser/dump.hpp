#pragma once
// A compact, one-line-per-top-level-node text of a syntax tree, for tests and the
// development driver: expressions read like source with every operation in parentheses
// ("(1 + (2 * 3))"), a decorated expression in braces ("{not x | upper}"), boolean
// constants apart from variables of the same name ("Bool(true)" against "true"), and
// the whitespace flags of a tag, when any is set, as "<-.>" (left, right). Operator
// chains of any length are printed without recursion on their length.

#include <string>

#include "template-engine/parser/ast.hpp"

namespace vellet::parser {

std::string dump(const ast::Expr& e);
std::string dump(const ast::ExprVal& v);
std::string dump(const ast::Node& n);
// The nodes one a line.
std::string dump(const ast::Body& nodes);

}  // namespace vellet::parser
