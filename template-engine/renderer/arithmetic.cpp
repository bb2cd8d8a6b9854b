/*
 * Carries out template arithmetic and comparisons without wrapped integers or non-finite results.
 * `compute` picks a representation for the operand pair: signed if both fit it, else unsigned if
 * both are unsigned, else float. The integer path reports overflow as an error, while the float
 * path answers with no number when the result is not finite. Division leaves either path for one
 * shared routine that works in doubles. Truth, equality and containment work directly on values
 * and share no state with the arithmetic.
 */
#include "template-engine/renderer/arithmetic.hpp"

#include <fmt/format.h>

#include <cmath>
#include <limits>
#include <type_traits>

#include "template-engine/context.hpp"

namespace vellet::renderer {

namespace ast = parser::ast;

// Gives every non-negative integer a single form: 2 is stored unsigned and -2 signed, so a signed
// `Number` built here is below zero.
Number Number::of_signed(std::int64_t i) {
  if (i >= 0) return Number(static_cast<std::uint64_t>(i));
  return Number(i);
}

std::optional<Number> Number::of(const Value& v) {
  if (const auto* u = v.as_unsigned()) return Number(*u);
  if (const auto* i = v.as_signed()) return of_signed(*i);
  if (const auto* d = v.as_float()) return Number(*d);
  return std::nullopt;
}

// The variant has three alternatives, so once both integer checks miss, the float is present and
// can be dereferenced. Integers above 2^53 may round: the largest u64 becomes 2^64.
double Number::to_float() const {
  if (const auto* u = as_unsigned()) return static_cast<double>(*u);
  if (const auto* i = as_signed()) return static_cast<double>(*i);
  return *as_float();
}

Value Number::to_value() const {
  if (const auto* u = as_unsigned()) return Value(*u);
  if (const auto* i = as_signed()) return Value(*i);
  return Value(*as_float());
}

std::string Number::text() const {
  std::string out;
  context::append_number(out, to_value());
  return out;
}

namespace {

// Kept unsigned so that the comparison with an unsigned operand involves no sign conversion.
constexpr std::uint64_t kSignedMax = std::numeric_limits<std::int64_t>::max();

// An integer that fits the signed range, as a signed integer; nothing for floats and
// for unsigned integers above it.
std::optional<std::int64_t> in_signed_range(const Number& n) {
  if (const auto* i = n.as_signed()) return *i;
  if (const auto* u = n.as_unsigned()) {
    if (*u <= kSignedMax) return static_cast<std::int64_t>(*u);
  }
  return std::nullopt;
}

// Only the three operators that can set the overflow flag need a sign; division and remainder
// never reach the overflow message.
const char* op_text(ast::MathOperator op) {
  switch (op) {
    case ast::MathOperator::Add:
      return "+";
    case ast::MathOperator::Sub:
      return "-";
    case ast::MathOperator::Mul:
      return "x";
    default:
      return "?";
  }
}

errors::Error out_of_bounds(ast::MathOperator op, const Number& l, const Number& r,
                            const char* type) {
  return errors::Error::msg(fmt::format("{} {} {} results in an out of bounds {}", l.text(),
                                        op_text(op), r.text(), type));
}

// Prints the operand expressions from the syntax tree, not their computed values, so the message
// points at what the template says.
errors::Error modulo_by_zero(const ast::MathExpr& expr) {
  return errors::Error::msg(fmt::format("Tried to do a modulo by zero: {}/{}",
                                        ast::debug(*expr.lhs), ast::debug(*expr.rhs)));
}

// Keeps infinity and NaN out of `Number`: 1e308 * 10 overflows to infinity and yields no number.
MaybeNumber finite(double d) {
  if (!std::isfinite(d)) return std::nullopt;
  return Number::of_float(d);
}

// Integers are divided as doubles too, so 10 / 4 gives 2.5, while 10 / 2 and 1.5 / 0.5 come back
// as the integers 5 and 3. A zero divisor produces infinity or NaN and hence no number. The range
// checks must precede the final cast, because converting a double outside the i64 range is
// undefined.
MaybeNumber divide(const Number& l, const Number& r) {
  double q = l.to_float() / r.to_float();
  if (!std::isfinite(q)) return std::nullopt;
  if (std::trunc(q) != q) return Number::of_float(q);
  // 2^63 is exact in a double; an integral quotient at or beyond it is clamped.
  if (q >= 9223372036854775808.0)
    return Number::of_signed(std::numeric_limits<std::int64_t>::max());
  // The comparison is strict because -2^63 itself fits an i64, whereas +2^63 is already one past
  // the maximum.
  if (q < -9223372036854775808.0)
    return Number::of_signed(std::numeric_limits<std::int64_t>::min());
  return Number::of_signed(static_cast<std::int64_t>(q));
}

// Integer arithmetic in one representation (i64 or u64): overflow is an error, never a
// wrapped result.
template <class I>
errors::Result<MaybeNumber> integer_op(const ast::MathExpr& expr, I a, I b, const Number& l,
                                       const Number& r) {
  constexpr bool kSigned = std::is_signed_v<I>;
  I out = 0;
  bool overflow = false;
  switch (expr.op) {
    case ast::MathOperator::Add:
      overflow = __builtin_add_overflow(a, b, &out);
      break;
    case ast::MathOperator::Sub:
      overflow = __builtin_sub_overflow(a, b, &out);
      break;
    case ast::MathOperator::Mul:
      overflow = __builtin_mul_overflow(a, b, &out);
      break;
    case ast::MathOperator::Modulo:
      // Integer remainder by zero is undefined in C++, so it must be caught before either `%`
      // below.
      if (b == 0) return modulo_by_zero(expr);
      // The one remainder that overflows in hardware (the smallest i64 by -1); its value
      // is 0.
      if constexpr (kSigned) {
        // The remainder takes the sign of the left operand: -7 % 3 is -1 and 7 % -3 is 1.
        out = b == -1 ? 0 : a % b;
      } else {
        out = a % b;
      }
      break;
    case ast::MathOperator::Div:
      // Uses the original numbers rather than a and b, and returns at once, so the overflow check
      // below does not apply to division.
      return divide(l, r);
  }
  if (overflow) return out_of_bounds(expr.op, l, r, kSigned ? "i64" : "u64");
  if constexpr (kSigned) {
    // A signed computation may end at zero or above, so the result is normalised: 7 - 5 is stored
    // as unsigned 2, 5 - 7 as signed -2.
    return MaybeNumber(Number::of_signed(out));
  } else {
    return MaybeNumber(Number::of_unsigned(out));
  }
}

MaybeNumber float_op(ast::MathOperator op, const Number& l, const Number& r) {
  double a = l.to_float();
  double b = r.to_float();
  switch (op) {
    case ast::MathOperator::Add:
      return finite(a + b);
    case ast::MathOperator::Sub:
      return finite(a - b);
    case ast::MathOperator::Mul:
      return finite(a * b);
    case ast::MathOperator::Div:
      return divide(l, r);
    case ast::MathOperator::Modulo:
      // With a zero divisor `fmod` returns NaN, so a float remainder by zero gives no number where
      // the integer one is an error.
      return finite(std::fmod(a, b));
  }
  return std::nullopt;
}

}  // namespace

// The signed form is tried first so that 5 - 7 can give -2. It also sets the limit: the largest
// i64 plus 1 fails as i64 although a u64 could hold it. The unsigned form applies when one operand
// exceeds the signed range and neither is negative; a negative number paired with such an operand,
// as in -1 plus the largest u64, is computed in floats.
errors::Result<MaybeNumber> compute(const ast::MathExpr& expr, Number lhs, Number rhs) {
  auto sl = in_signed_range(lhs);
  auto sr = in_signed_range(rhs);
  if (sl && sr) return integer_op<std::int64_t>(expr, *sl, *sr, lhs, rhs);
  const auto* ul = lhs.as_unsigned();
  const auto* ur = rhs.as_unsigned();
  if (ul && ur) return integer_op<std::uint64_t>(expr, *ul, *ur, lhs, rhs);
  return float_op(expr.op, lhs, rhs);
}

bool is_truthy(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Null:
      return false;
    case Value::Kind::Bool:
      return *v.as_bool();
    case Value::Kind::Unsigned:
      return *v.as_unsigned() != 0;
    case Value::Kind::Signed:
      return *v.as_signed() != 0;
    case Value::Kind::Float:
      return *v.as_float() != 0;  // floats are never NaN here
    case Value::Kind::String:
      return !v.as_string()->empty();
    case Value::Kind::List:
      return !v.as_array()->empty();
    case Value::Kind::Map:
      return !v.as_object()->empty();
  }
  return false;
}

Equality compare_equal(const Value& lhs, const Value& rhs) {
  if (lhs.is_number() || rhs.is_number()) {
    if (!lhs.is_number() || !rhs.is_number()) return Equality::Incomparable;
    return lhs.to_float() == rhs.to_float() ? Equality::Equal : Equality::NotEqual;
  }
  return lhs == rhs ? Equality::Equal : Equality::NotEqual;
}

// Array elements are matched structurally, unlike in `compare_equal`, so 1 is not found in [1.0].
// An empty string is found in any string, and for an object only the keys count.
errors::Result<bool> contains(const Value& needle, const Value& container) {
  if (const auto* text = container.as_string()) {
    const auto* part = needle.as_string();
    if (part == nullptr) {
      return errors::Error::msg(
          fmt::format("Tried to check if {} is in a string, but it isn't a string", debug(needle)));
    }
    return text->find(*part) != std::string::npos;
  }
  if (const auto* array = container.as_array()) {
    for (const Value& element : *array) {
      if (element == needle) return true;
    }
    return false;
  }
  if (const auto* object = container.as_object()) {
    const auto* key = needle.as_string();
    if (key == nullptr) {
      return errors::Error::msg(
          fmt::format("Tried to check if {} is in a object, but it isn't a string", debug(needle)));
    }
    return object->find(*key) != object->end();
  }
  return errors::Error::msg("The `in` operator only supports strings, arrays and objects.");
}

}  // namespace vellet::renderer
