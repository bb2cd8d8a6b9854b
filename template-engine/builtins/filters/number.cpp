#include "template-engine/builtins/filters/number.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <limits>

#include "template-engine/debug_text.hpp"
#include "template-engine/filter_utils.hpp"

namespace vellet::builtins::filters::number {

using errors::Error;
using errors::Result;
using filter_utils::AsF64;
using filter_utils::AsI32;
using filter_utils::AsString;
using filter_utils::AsUsize;

namespace {

constexpr double kEpsilon = std::numeric_limits<double>::epsilon();

// 10 to the power `exponent` by repeated squaring; for a negative exponent the
// reciprocal of the power of its magnitude. Large powers become infinite or zero.
double power_of_ten(std::int32_t exponent) {
  std::int64_t remaining = exponent < 0 ? -static_cast<std::int64_t>(exponent) : exponent;
  double result = 1.0;
  double square = 10.0;
  while (remaining != 0) {
    if ((remaining & 1) != 0) result *= square;
    square *= square;
    remaining >>= 1;
  }
  return exponent < 0 ? 1.0 / result : result;
}

// `x` in fixed notation with `decimals` digits after the point, rounded to nearest with
// exact halves to the even digit.
std::string fixed(double x, int decimals) {
  char buf[400];
  auto res = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed, decimals);
  return std::string(buf, res.ptr);
}

}  // namespace

Result<Value> round(const Value& value, const Arguments& args) {
  double x = KIV_TRY(filter_utils::value_as<AsF64>("round", value));
  std::string_view method =
      KIV_TRY(filter_utils::arg_or<AsString>("round", args, "method", "common"));
  std::int32_t precision = KIV_TRY(filter_utils::arg_or<AsI32>("round", args, "precision", 0));
  double m = power_of_ten(precision);
  double rounded;
  if (method == "common") {
    rounded = std::round(x * m);
  } else if (method == "ceil") {
    rounded = std::ceil(x * m);
  } else if (method == "floor") {
    rounded = std::floor(x * m);
  } else {
    return Error::msg(fmt::format(
        "Filter `round` received an incorrect value for arg `method`: got `{}`, only common, "
        "ceil and floor are allowed",
        debug_quote(method)));
  }
  // A result that is not finite becomes null in the value model.
  return Value(rounded / m);
}

Result<Value> pluralize(const Value& value, const Arguments& args) {
  double x = KIV_TRY(filter_utils::value_as<AsF64>("pluralize", value));
  std::string_view plural =
      KIV_TRY(filter_utils::arg_or<AsString>("pluralize", args, "plural", "s"));
  std::string_view singular =
      KIV_TRY(filter_utils::arg_or<AsString>("pluralize", args, "singular", ""));
  return Value(std::abs(std::abs(x) - 1.0) > kEpsilon ? plural : singular);
}

Result<Value> filesizeformat(const Value& value, const Arguments&) {
  static constexpr const char* kUnits[] = {"B", "KB", "MB", "GB", "TB", "PB", "EB"};
  std::uint64_t bytes = KIV_TRY(filter_utils::value_as<AsUsize>("filesizeformat", value));
  auto x = static_cast<double>(bytes);
  std::size_t unit = 0;
  while (x >= 1024 && unit + 1 < std::size(kUnits)) {
    x /= 1024;
    ++unit;
  }
  bool whole = x - std::floor(x) <= kEpsilon;
  return Value(fixed(x, whole ? 0 : 2) + " " + kUnits[unit]);
}

}  // namespace vellet::builtins::filters::number
