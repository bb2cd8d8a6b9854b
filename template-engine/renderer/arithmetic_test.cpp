/*
 * Pins the arithmetic and comparison rules to exact results. The main table drives `compute`
 * through `run`, which flattens value, representation and failure into one string, so a row can
 * tell 5 unsigned from 5.0 or from an error. The other tests call the truth, equality and
 * containment functions directly, including the text of their errors.
 */
#include "template-engine/renderer/arithmetic.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace vellet::renderer {
namespace {

namespace ast = parser::ast;
using Op = ast::MathOperator;

// The expected texts in the table spell these limits out in digits, since the edges of the two
// integer ranges decide which path a computation takes.
constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();
constexpr std::int64_t kI64Max = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kI64Min = std::numeric_limits<std::int64_t>::min();

// The operand literals are fixed at 7 and 0 whatever numbers a case passes. That is enough because
// `compute` reads the operator from here and uses the operand expressions only in the
// modulo-by-zero message.
ast::MathExpr expr(Op op) {
  return ast::MathExpr{ast::Box<ast::Expr>(ast::Expr(ast::ExprVal(std::int64_t{7}))),
                       ast::Box<ast::Expr>(ast::Expr(ast::ExprVal(std::int64_t{0}))), op};
}

// Dereferences without a check, so the argument must be a number value.
Number num(const Value& v) { return *Number::of(v); }

// The result as "value:kind", "NaN" for no number, or "error:text".
std::string run(Op op, const Value& l, const Value& r) {
  auto res = compute(expr(op), num(l), num(r));
  if (!res.ok()) return "error:" + res.error().display();
  if (!res->has_value()) return "NaN";
  Value v = (*res)->to_value();
  // Tells the stored form apart, not the magnitude: 10 / 2 ends in u, -9 / 3 in i and 10 / 4 in f.
  const char* kind = v.as_unsigned() ? "u" : v.as_signed() ? "i" : "f";
  return (*res)->text() + ":" + kind;
}

// The rows cluster around the limits. The largest i64 plus 1 fails because both operands fit i64,
// while the largest u64 plus 0 succeeds in u64. Adding -1 to the largest u64 falls back to floats,
// where the operand rounds to 2^64 and the -1 is lost. Dividing the smallest i64 by -1 gives 2^63,
// one above the signed maximum, and is clamped to it.
TEST(ArithmeticTest, MixesIntegersAndFloatsByTheTable) {
  struct Case {
    Op op;
    Value l, r;
    const char* want;
  } cases[] = {
      {Op::Add, kI64Max, 1, "error:9223372036854775807 + 1 results in an out of bounds i64"},
      {Op::Add, kU64Max, 0, "18446744073709551615:u"},
      {Op::Add, kU64Max, 1, "error:18446744073709551615 + 1 results in an out of bounds u64"},
      {Op::Add, -1, kU64Max, "18446744073709552000:f"},
      {Op::Add, kI64Min, -1, "error:-9223372036854775808 + -1 results in an out of bounds i64"},
      {Op::Sub, 5, 7, "-2:i"},
      {Op::Sub, kU64Max, 1, "18446744073709551614:u"},
      {Op::Sub, 1, kU64Max, "error:1 - 18446744073709551615 results in an out of bounds u64"},
      {Op::Sub, kI64Min, 1, "error:-9223372036854775808 - 1 results in an out of bounds i64"},
      {Op::Mul, 3, 0.5, "1.5:f"},
      {Op::Mul, kI64Max, 2, "error:9223372036854775807 x 2 results in an out of bounds i64"},
      {Op::Mul, kU64Max, 2, "error:18446744073709551615 x 2 results in an out of bounds u64"},
      {Op::Mul, 1e308, 10.0, "NaN"},
      {Op::Div, 10, 2, "5:u"},
      {Op::Div, 10, 4, "2.5:f"},
      {Op::Div, 1.5, 0.5, "3:u"},
      {Op::Div, 7, 2, "3.5:f"},
      {Op::Div, -9, 3, "-3:i"},
      {Op::Div, 1, 0, "NaN"},
      {Op::Div, 0, 0, "NaN"},
      {Op::Div, kU64Max, 1, "9223372036854775807:u"},
      {Op::Div, 1e300, 1.0, "9223372036854775807:u"},
      {Op::Div, -1e300, 1.0, "-9223372036854775808:i"},
      {Op::Div, kI64Min, -1, "9223372036854775807:u"},
      {Op::Modulo, 7, 3, "1:u"},
      {Op::Modulo, -7, 3, "-1:i"},
      {Op::Modulo, 7, -3, "1:u"},
      {Op::Modulo, kI64Min, -1, "0:u"},
      {Op::Modulo, kU64Max, 10, "5:u"},
      {Op::Modulo, 7.5, 2, "1.5:f"},
      {Op::Modulo, -7.5, 2, "-1.5:f"},
      {Op::Modulo, 7.5, 0, "NaN"},
  };
  for (const Case& c : cases) {
    // The streamed suffix names the operator and operands, since all rows share this one
    // assertion.
    EXPECT_EQ(run(c.op, c.l, c.r), c.want)
        << ast::debug(c.op) << " " << debug(c.l) << " " << debug(c.r);
  }
}

// Both integer paths are covered: 7 % 0 runs in i64, and the largest u64 forces the u64 path.
TEST(ArithmeticTest, IntegerModuloByZeroNamesTheOperandExpressions) {
  EXPECT_EQ(run(Op::Modulo, 7, 0),
            "error:Tried to do a modulo by zero: Expr { val: Int(7), negated: false, filters: [] }"
            "/Expr { val: Int(0), negated: false, filters: [] }");
  // Compares the first 33 characters only; the rest would again print the fixed literals of
  // `expr`, not the operand passed in.
  EXPECT_EQ(run(Op::Modulo, kU64Max, 0).substr(0, 33), "error:Tried to do a modulo by zer");
}

TEST(ArithmeticTest, Truth) {
  EXPECT_FALSE(is_truthy(Value()));
  EXPECT_FALSE(is_truthy(Value(false)));
  EXPECT_FALSE(is_truthy(Value(0)));
  EXPECT_FALSE(is_truthy(Value(0.0)));
  // Negative zero compares equal to 0, so it is false as well.
  EXPECT_FALSE(is_truthy(Value(-0.0)));
  EXPECT_FALSE(is_truthy(Value("")));
  EXPECT_FALSE(is_truthy(Value(Array{})));
  EXPECT_FALSE(is_truthy(Value(Object{})));
  EXPECT_TRUE(is_truthy(Value(-1)));
  EXPECT_TRUE(is_truthy(Value(0.1)));
  // Strings are judged by length, not content, so the text 0 is true; likewise the array below is
  // true although its one element is null.
  EXPECT_TRUE(is_truthy(Value("0")));
  EXPECT_TRUE(is_truthy(Value(Array{Value()})));
}

TEST(ArithmeticTest, EqualityOfNumbersCrossesRepresentations) {
  EXPECT_EQ(compare_equal(Value(1), Value(1.0)), Equality::Equal);
  EXPECT_EQ(compare_equal(Value(-1), Value(1)), Equality::NotEqual);
  // Both orders are tried, because a number on either side is enough to make the pair
  // incomparable.
  EXPECT_EQ(compare_equal(Value(1), Value("1")), Equality::Incomparable);
  EXPECT_EQ(compare_equal(Value("1"), Value(1)), Equality::Incomparable);
  EXPECT_EQ(compare_equal(Value("a"), Value("a")), Equality::Equal);
  // Inside arrays the comparison is structural again.
  EXPECT_EQ(compare_equal(Value(Array{1}), Value(Array{1.0})), Equality::NotEqual);
}

TEST(ArithmeticTest, Containment) {
  Object o;
  o["k"] = 1;
  // Membership compares structurally, so the integer 1 does not match the float 1.0, although
  // `compare_equal` treats the two as equal.
  EXPECT_FALSE(*contains(Value(1), Value(Array{1.0})));
  EXPECT_TRUE(*contains(Value(1), Value(Array{2, 1})));
  EXPECT_TRUE(*contains(Value("b"), Value("abc")));
  // The empty string is found at position 0 of any text.
  EXPECT_TRUE(*contains(Value(""), Value("abc")));
  EXPECT_TRUE(*contains(Value("k"), Value(o)));
  EXPECT_FALSE(*contains(Value("j"), Value(o)));
  EXPECT_EQ(contains(Value(1), Value("abc")).error().display(),
            "Tried to check if Number(1) is in a string, but it isn't a string");
  EXPECT_EQ(contains(Value(Array{true}), Value(o)).error().display(),
            "Tried to check if Array [Bool(true)] is in a object, but it isn't a string");
  EXPECT_EQ(contains(Value("a"), Value(3)).error().display(),
            "The `in` operator only supports strings, arrays and objects.");
}

}  // namespace
}  // namespace vellet::renderer
