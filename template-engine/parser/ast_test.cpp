/*
 * Checks the behaviour of the syntax tree itself: source-like and debug texts, the default-filter
 * query, deep copies and the numbering of the variants. Some tests build values by hand; the
 * others run the parser on a small template and inspect the tree it returns, so a change to the
 * grammar or the parser can fail them too. The tests share no state, only the helper that turns an
 * expression's source into its `Expr`.
 */
#include "template-engine/parser/ast.hpp"

#include <gtest/gtest.h>

#include "template-engine/parser/parser.hpp"

namespace vellet::parser::ast {
namespace {

// Wraps the source in a variable tag, so that the expression is the whole of the first node.
// `std::get` throws if that node is of another kind.
Expr expr_of(const std::string& source) {
  auto nodes = parse("{{ " + source + " }}");
  EXPECT_TRUE(nodes.ok()) << nodes.error().display();
  return std::get<node::VariableTag>(nodes->at(0)).expr;
}

TEST(SyntaxTreeTest, StringConcatToTemplateString) {
  StringConcat concat{{ExprVal(std::string("a")), ExprVal(Ident{"user.name"}),
                       ExprVal(std::int64_t{1}), ExprVal(std::string("it's"))}};
  // The integer comes out as "unknown", since only strings and identifiers have a text here. The
  // quote inside "it's" is not escaped, so the result is for messages and not for parsing again.
  EXPECT_EQ(concat.to_template_string(), "'a' ~ user.name ~ unknown ~ 'it's'");
}

TEST(SyntaxTreeTest, OnlyAFirstDefaultFilterCounts) {
  EXPECT_FALSE(expr_of("x").has_default_filter());
  EXPECT_FALSE(expr_of("x | upper | default(value=1)").has_default_filter());
  EXPECT_TRUE(expr_of("x | default(value=1) | upper").has_default_filter());
}

TEST(SyntaxTreeTest, DebugTextOfExpressions) {
  struct Case {
    std::string source;
    std::string debug;
  };
  // Some rows pin down less obvious shapes: "not a != 3.0" negates the whole comparison and not
  // `a`, an unnamed macro argument appears under "__", and `true` is an Ident as an operand of "~"
  // while `false` in an array is a Bool.
  std::vector<Case> cases = {
      {"x | upper",
       R"(Expr { val: Ident("x"), negated: false, filters: [FunctionCall { name: "upper", args: {} }] })"},
      {"1 + 2.5",
       R"(Expr { val: Math(MathExpr { lhs: Expr { val: Int(1), negated: false, filters: [] }, rhs: Expr { val: Float(2.5), negated: false, filters: [] }, operator: Add }), negated: false, filters: [] })"},
      {"not a != 3.0",
       R"(Expr { val: Logic(LogicExpr { lhs: Expr { val: Ident("a"), negated: false, filters: [] }, rhs: Expr { val: Float(3.0), negated: false, filters: [] }, operator: NotEq }), negated: true, filters: [] })"},
      {"x is not divisibleby(2)",
       R"(Expr { val: Test(Test { ident: "x", negated: true, name: "divisibleby", args: [Expr { val: Int(2), negated: false, filters: [] }] }), negated: false, filters: [] })"},
      {"m::f(\"a\\b\")",
       R"(Expr { val: MacroCall(MacroCall { namespace: "m", name: "f", args: {"__": Expr { val: String("a\\b"), negated: false, filters: [] }} }), negated: false, filters: [] })"},
      {"x ~ 'y' ~ true",
       R"(Expr { val: StringConcat(StringConcat { values: [Ident("x"), String("y"), Ident("true")] }), negated: false, filters: [] })"},
      {"x not in [false]",
       R"(Expr { val: In(In { lhs: Expr { val: Ident("x"), negated: false, filters: [] }, rhs: Expr { val: Array([Expr { val: Bool(false), negated: false, filters: [] }]), negated: false, filters: [] }, negated: true }), negated: false, filters: [] })"},
  };
  for (const Case& c : cases) EXPECT_EQ(debug(expr_of(c.source)), c.debug) << c.source;
}

TEST(SyntaxTreeTest, DebugTextOfDoubles) {
  EXPECT_EQ(debug_double(3.0), "3.0");
  EXPECT_EQ(debug_double(0.5), "0.5");
  EXPECT_EQ(debug_double(-0.0), "-0.0");
  // The exponent already marks the text as a double, so no ".0" is added as it is for 3.0.
  EXPECT_EQ(debug_double(1e16), "1e16");
  EXPECT_EQ(debug_double(1.5e-5), "1.5e-5");
  EXPECT_EQ(debug_double(HUGE_VAL), "inf");
}

TEST(SyntaxTreeTest, ACopySharesNothingWithTheOriginal) {
  auto nodes = parse("{% block b %}{{ a + b | f(x=[1]) }}{% if c %}t{% endif %}{% endblock %}");
  ASSERT_TRUE(nodes.ok());
  Body original = *nodes;
  Body copy = original;
  EXPECT_EQ(copy, original);
  auto& block = std::get<node::Block>(copy[0]).block;
  auto& var = std::get<node::VariableTag>(block.body[0]);
  auto& math = std::get<MathExpr>(var.expr.val);
  const auto& original_math = std::get<MathExpr>(
      std::get<node::VariableTag>(std::get<node::Block>(original[0]).block.body[0]).expr.val);
  // Equal contents would also hold for a shared operand; different addresses show that the box was
  // copied.
  EXPECT_NE(math.lhs.get(), original_math.lhs.get());
  math.lhs->val = Ident{"changed"};
  block.name = "other";
  EXPECT_NE(copy, original);
  EXPECT_EQ(std::get<node::Block>(original[0]).block.name, "b");
  EXPECT_EQ(std::get<Ident>(original_math.lhs->val).path, "a");
  // Destroys the copy's whole tree. The original block must still hold its two nodes, the variable
  // tag and the if.
  copy.clear();
  EXPECT_EQ(std::get<node::Block>(original[0]).block.body.size(), 2u);
}

TEST(SyntaxTreeTest, VariantOrderFollowsTheLanguage) {
  EXPECT_EQ(Node(node::Super{}).index(), 0u);
  EXPECT_EQ(Node(node::Comment{}).index(), 15u);
  // `kind()` only casts `index()`, so the enum and the variant must list the kinds in the same
  // order. `In` ends both lists, so a kind added to just one of them moves it and fails here.
  EXPECT_EQ(ExprVal(In{Expr(), Expr(), false}).kind(), ExprKind::In);
  EXPECT_EQ(ExprVal(std::string("s")).kind(), ExprKind::String);
}

}  // namespace
}  // namespace vellet::parser::ast
