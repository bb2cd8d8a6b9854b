#pragma once
// The number rules of templates: how integers and floats mix in + - * / %, where
// overflow and division by zero go, what counts as true, and how == and "in" treat
// values. Pure functions over values; the processor feeds them evaluated operands.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "template-engine/errors.hpp"
#include "template-engine/parser/ast.hpp"
#include "template-engine/value.hpp"

namespace vellet::renderer {

// A number of the value model: unsigned (from 0 up), signed (negative) or finite float.
class Number {
 public:
  static Number of_unsigned(std::uint64_t u) { return Number(u); }
  static Number of_float(double d) { return Number(d); }
  // Normalised: zero and above is unsigned.
  static Number of_signed(std::int64_t i);
  // The number of a number value; nothing for other kinds.
  static std::optional<Number> of(const Value& v);

  bool is_float() const { return v_.index() == 2; }
  double to_float() const;
  Value to_value() const;
  // Decimal digits for integers; the output form for floats.
  std::string text() const;

  const std::uint64_t* as_unsigned() const { return std::get_if<std::uint64_t>(&v_); }
  const std::int64_t* as_signed() const { return std::get_if<std::int64_t>(&v_); }
  const double* as_float() const { return std::get_if<double>(&v_); }

 private:
  explicit Number(std::uint64_t u) : v_(u) {}
  explicit Number(std::int64_t i) : v_(i) {}
  explicit Number(double d) : v_(d) {}
  std::variant<std::uint64_t, std::int64_t, double> v_;
};

// A computation yields a number or no number (0 / 0, 1 / 0, a float overflow).
using MaybeNumber = std::optional<Number>;

// L op R for + - * / and %. Integer overflow fails with "{L} + {R} results in an out of
// bounds i64" (or u64, "-", "x"); an integer remainder by zero fails with "Tried to do a
// modulo by zero: {lhs}/{rhs}", the operands being `expr`'s in their diagnostic form.
// The remainder of the smallest signed integer by -1 is 0, its mathematical value.
errors::Result<MaybeNumber> compute(const parser::ast::MathExpr& expr, Number lhs, Number rhs);

// The truth of a value: null never; booleans as they are; numbers when not 0; strings,
// arrays and objects when not empty.
bool is_truthy(const Value& v);

// == between two values: numbers compare as floats (1 == 1.0); a number and a
// non-number are never equal (and never unequal either: both == and != are false, which
// the caller handles); other values compare structurally.
enum class Equality : std::uint8_t { Equal, NotEqual, Incomparable };
Equality compare_equal(const Value& lhs, const Value& rhs);

// `needle in container` for a string, an array or an object container.
errors::Result<bool> contains(const Value& needle, const Value& container);

}  // namespace vellet::renderer
