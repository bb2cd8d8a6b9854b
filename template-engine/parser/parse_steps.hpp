#pragma once
// The steps that turn matches into syntax-tree values, shared between the expression
// parser and the content parser. Each takes a match of the rule(s) named and trusts the
// grammar for its children; a child the grammar cannot produce is an internal fault,
// returned as an error whose text begins "internal error: entered unreachable code".

#include <string>
#include <utility>

#include "template-engine/errors.hpp"
#include "template-engine/parser/ast.hpp"
#include "template-engine/parser/grammar.hpp"

namespace vellet::parser {

template <class T>
using Result = errors::Result<T>;

errors::Error internal_fault(const std::string& what);
// A match as internal faults name it: its rule, span and children.
std::string debug_pair(const Pair& pair);
// How many direct children the match has.
std::size_t child_count(const Pair& pair);

// `logic_expr` or `logic_val`.
Result<ast::Expr> parse_logic_expr(const Pair& pair);
// `array_filter`.
Result<ast::Expr> parse_array_with_filters(const Pair& pair);
// `basic_expr_filter`.
Result<ast::Expr> parse_basic_expr_with_filters(const Pair& pair);
// `fn_call`.
Result<ast::FunctionCall> parse_fn_call(const Pair& pair);
// An `int`, `float`, `boolean` or `string` match to its literal value.
Result<ast::ExprVal> parse_literal(const Pair& pair);

}  // namespace vellet::parser
