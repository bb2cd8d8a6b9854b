#pragma once
// What the built-in filters share: the two texts that report a piped value or an
// argument of the wrong kind, the conversions that read values and arguments into the
// kinds filters work on, the bound on results that grow by repetition, and the key
// strategies of `sort` and `unique`.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "template-engine/builtins/filters.hpp"
#include "template-engine/errors.hpp"
#include "template-engine/value.hpp"

namespace vellet::filter_utils {

using builtins::Arguments;

// "Filter `{filter}` was called on an incorrect value: got `{value}` but expected a
// {type_word}", the value as compact JSON.
errors::Error value_error(std::string_view filter, const Value& value, std::string_view type_word);
// "Filter `{filter}` received an incorrect type for arg `{arg}`: got `{value}` but expected
// a {type_word}", the value as compact JSON.
errors::Error arg_error(std::string_view filter, std::string_view arg, const Value& value,
                        std::string_view type_word);

// The conversions, each with the type word its messages print. `from` gives the
// converted value or nothing when the value is not of the kind. No conversion parses
// text: the string "3" is no number.
struct AsString {  // a string only; the view refers into the value
  using type = std::string_view;
  static constexpr std::string_view word = "String";
  static std::optional<type> from(const Value& v);
};
struct AsUsize {  // an integer from 0 to 2^64 - 1; floats fail, even integral ones
  using type = std::uint64_t;
  static constexpr std::string_view word = "usize";
  static std::optional<type> from(const Value& v);
};
struct AsI64 {  // an integer from -2^63 to 2^63 - 1; floats fail
  using type = std::int64_t;
  static constexpr std::string_view word = "i64";
  static std::optional<type> from(const Value& v);
};
struct AsU32 {  // an integer from 0 to 2^32 - 1
  using type = std::uint32_t;
  static constexpr std::string_view word = "u32";
  static std::optional<type> from(const Value& v);
};
struct AsI32 {  // an integer from -2^31 to 2^31 - 1
  using type = std::int32_t;
  static constexpr std::string_view word = "i32";
  static std::optional<type> from(const Value& v);
};
struct AsF64 {  // any number, integers to the nearest float
  using type = double;
  static constexpr std::string_view word = "f64";
  static std::optional<type> from(const Value& v);
};
struct AsBool {  // true or false only
  using type = bool;
  static constexpr std::string_view word = "bool";
  static std::optional<type> from(const Value& v);
};

// The piped value converted, or the value message naming `filter`.
template <class Kind>
errors::Result<typename Kind::type> value_as(std::string_view filter, const Value& value) {
  if (auto v = Kind::from(value)) return *v;
  return value_error(filter, value, Kind::word);
}

// The argument `name` converted; nothing when it is absent; the argument message naming
// `filter` when it is of the wrong kind. Views refer into `args`.
template <class Kind>
errors::Result<std::optional<typename Kind::type>> arg_as(std::string_view filter,
                                                          const Arguments& args,
                                                          std::string_view name) {
  auto it = args.find(name);
  if (it == args.end()) return std::optional<typename Kind::type>();
  if (auto v = Kind::from(it->second)) return std::optional<typename Kind::type>(*v);
  return arg_error(filter, name, it->second, Kind::word);
}

// The same with `fallback` for an absent argument.
template <class Kind>
errors::Result<typename Kind::type> arg_or(std::string_view filter, const Arguments& args,
                                           std::string_view name, typename Kind::type fallback) {
  auto read = arg_as<Kind>(filter, args, name);
  if (!read.ok()) return std::move(read).error();
  return read->has_value() ? **read : fallback;
}

// The argument `name` as it is, or null when absent.
const Value* find_arg(const Arguments& args, std::string_view name);

// Results that grow by repeating their input (a list of numbers, a text with many
// replacements) stop at these sizes with `too_large`, so one template cannot exhaust the
// server's memory.
inline constexpr std::size_t kMaxResultItems = 1'000'000;
inline constexpr std::size_t kMaxResultBytes = 64 * 1024 * 1024;
// "{what} would exceed the limit of {limit} {unit}".
errors::Error too_large(std::string_view what, std::size_t limit, std::string_view unit);

// ---- Key strategies of `sort` and `unique` ----

// A float that is always finite, so that its order is total.
class OrderedF64 {
 public:
  // Fails with "{} cannot be sorted" for an infinity or NaN.
  static errors::Result<OrderedF64> make(double v);
  double value() const { return v_; }
  friend bool operator<(OrderedF64 a, OrderedF64 b) { return a.v_ < b.v_; }

 private:
  explicit OrderedF64(double v) : v_(v) {}
  double v_;
};

// The length of an array, ordered by length.
struct ArrayLen {
  std::size_t length;
  friend bool operator<(ArrayLen a, ArrayLen b) { return a.length < b.length; }
};

// The key of type K that a value gives, or the key message: "expected number got {}",
// "expected string got {}", "expected bool got {}", "expected array got {}" (the value
// as compact JSON). Defined for bool, OrderedF64, std::string, ArrayLen and std::int64_t.
template <class K>
errors::Result<K> get_value(const Value& v);
template <>
errors::Result<bool> get_value<bool>(const Value& v);
template <>
errors::Result<OrderedF64> get_value<OrderedF64>(const Value& v);
template <>
errors::Result<std::string> get_value<std::string>(const Value& v);
template <>
errors::Result<ArrayLen> get_value<ArrayLen>(const Value& v);
template <>
errors::Result<std::int64_t> get_value<std::int64_t>(const Value& v);

class SortStrategy {
 public:
  virtual ~SortStrategy() = default;
  // Keeps `element` (which must outlive the strategy) under the key that `key` gives.
  virtual errors::Result<void> try_add_pair(const Value& element, const Value& key) = 0;
  // Copies of the elements ordered by key, ascending; equal keys keep their order.
  virtual Array sort() = 0;
};

// The strategy for the kind of the first element's key: booleans, numbers (as floats),
// strings (byte order) or arrays (by length). Null and objects are refused with "Null
// is not a sortable value" and "Object is not a sortable value".
errors::Result<std::unique_ptr<SortStrategy>> get_sort_strategy_for_type(const Value& first_key);

class UniqueStrategy {
 public:
  virtual ~UniqueStrategy() = default;
  // Adds the key that `key` gives; true when it was not seen before.
  virtual errors::Result<bool> insert(const Value& key) = 0;
};

// The strategy for the kind of the first element's key: booleans, integers (as signed
// 64-bit) or strings (lower-cased first unless `case_sensitive`). Null, floats, arrays
// and objects are refused with their texts ("Null is not a unique value", "Unique
// floats are not implemented", ...).
errors::Result<std::unique_ptr<UniqueStrategy>> get_unique_strategy_for_type(const Value& first_key,
                                                                             bool case_sensitive);

}  // namespace vellet::filter_utils
