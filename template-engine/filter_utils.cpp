/*
 * Gives filters their common tools: error texts, checked conversions from Value to C++ types, and
 * strategies for sorting and for finding duplicates. The conversions return nothing when the value
 * does not fit, while the get_value functions turn the same checks into errors. A strategy is
 * picked by the kind of the first key and then fed each key through get_value, so a later key of
 * another kind gives an error instead of a mixed comparison. All numeric kinds count as one when
 * sorting.
 */
#include "template-engine/filter_utils.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_set>
#include <vector>

#include "template-engine/builtins/unicode.hpp"

namespace vellet::filter_utils {

// The value is shown as JSON text, so a string appears with its quotes and can be told from a
// number.
errors::Error value_error(std::string_view filter, const Value& value, std::string_view type_word) {
  return errors::Error::msg(
      fmt::format("Filter `{}` was called on an incorrect value: got `{}` but expected a {}",
                  filter, to_json_text(value), type_word));
}

errors::Error arg_error(std::string_view filter, std::string_view arg, const Value& value,
                        std::string_view type_word) {
  return errors::Error::msg(
      fmt::format("Filter `{}` received an incorrect type for arg `{}`: got `{}` but expected a {}",
                  filter, arg, to_json_text(value), type_word));
}

namespace {

// An integer value within [lo, hi], or nothing (floats and other kinds too).
template <class T>
std::optional<T> integer_in_range(const Value& v) {
  if (const auto* u = v.as_unsigned()) {
    // The comparison is made in 64 bits before narrowing, so nothing wraps: for a 32-bit signed
    // target 2147483647 passes and 2147483648 gives nothing.
    if (*u <= static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return static_cast<T>(*u);
    return std::nullopt;
  }
  if (const auto* i = v.as_signed()) {
    // For an unsigned target this branch is compiled out, and a value stored as signed gives
    // nothing. The lower bound alone is tested, which is enough for negative numbers: -2147483649
    // does not fit 32 bits.
    if constexpr (std::is_signed_v<T>) {
      if (*i >= static_cast<std::int64_t>(std::numeric_limits<T>::min())) return static_cast<T>(*i);
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string_view> AsString::from(const Value& v) {
  // The view borrows the string held by v, so it must not be used after v is changed or destroyed.
  if (const auto* s = v.as_string()) return std::string_view(*s);
  return std::nullopt;
}
std::optional<std::uint64_t> AsUsize::from(const Value& v) {
  return integer_in_range<std::uint64_t>(v);
}
std::optional<std::int64_t> AsI64::from(const Value& v) {
  return integer_in_range<std::int64_t>(v);
}
std::optional<std::uint32_t> AsU32::from(const Value& v) {
  return integer_in_range<std::uint32_t>(v);
}
std::optional<std::int32_t> AsI32::from(const Value& v) {
  return integer_in_range<std::int32_t>(v);
}
std::optional<double> AsF64::from(const Value& v) {
  // Integers are accepted as well as floats, unlike in the integer conversions, which refuse
  // floats.
  if (!v.is_number()) return std::nullopt;
  return v.to_float();
}
std::optional<bool> AsBool::from(const Value& v) {
  if (const auto* b = v.as_bool()) return *b;
  return std::nullopt;
}

// Null means that the argument was not given; an argument whose value is JSON null still yields a
// pointer. The pointer refers into args and lives no longer than its entry.
const Value* find_arg(const Arguments& args, std::string_view name) {
  auto it = args.find(name);
  return it == args.end() ? nullptr : &it->second;
}

errors::Error too_large(std::string_view what, std::size_t limit, std::string_view unit) {
  return errors::Error::msg(fmt::format("{} would exceed the limit of {} {}", what, limit, unit));
}

// ---- Keys ----

errors::Result<OrderedF64> OrderedF64::make(double v) {
  // NaN compares false with every number, which would break the strict weak ordering
  // std::stable_sort needs. Infinities are refused along with it.
  if (!std::isfinite(v)) return errors::Error::msg(fmt::format("{} cannot be sorted", v));
  return OrderedF64(v);
}

namespace {

errors::Error key_error(std::string_view expected, const Value& v) {
  return errors::Error::msg(fmt::format("expected {} got {}", expected, to_json_text(v)));
}

}  // namespace

template <>
errors::Result<bool> get_value<bool>(const Value& v) {
  if (const auto* b = v.as_bool()) return *b;
  return key_error("bool", v);
}

template <>
errors::Result<OrderedF64> get_value<OrderedF64>(const Value& v) {
  if (!v.is_number()) return key_error("number", v);
  return OrderedF64::make(v.to_float());
}

template <>
errors::Result<std::string> get_value<std::string>(const Value& v) {
  if (const auto* s = v.as_string()) return *s;
  return key_error("string", v);
}

template <>
errors::Result<ArrayLen> get_value<ArrayLen>(const Value& v) {
  // Arrays are keyed by their length and not by their content: [7, 8, 9] and ["a", "b", "c"] both
  // have the key 3.
  if (const auto* a = v.as_array()) return ArrayLen{a->size()};
  return key_error("array", v);
}

template <>
errors::Result<std::int64_t> get_value<std::int64_t>(const Value& v) {
  // Floats end in the error below, since AsI64 matches integers only.
  if (auto i = AsI64::from(v)) return *i;
  return key_error("number", v);
}

// ---- Sorting ----

namespace {

// Holds pointers to the elements beside their converted keys. The caller must keep the elements
// alive and in place from try_add_pair until sort has returned.
template <class K>
class SortPairs final : public SortStrategy {
 public:
  errors::Result<void> try_add_pair(const Value& element, const Value& key) override {
    // The key is converted before the pair is appended, so a key that fails adds nothing to the
    // list.
    pairs_.emplace_back(&element, KIV_TRY(get_value<K>(key)));
    return {};
  }

  Array sort() override {
    // Only the keys are compared, and the stable sort keeps elements with equal keys in the order
    // they were added: keys 2, 1, 2 come out as the second, first and third element.
    std::stable_sort(pairs_.begin(), pairs_.end(),
                     [](const auto& a, const auto& b) { return a.second < b.second; });
    Array out;
    out.reserve(pairs_.size());
    for (const auto& [element, key] : pairs_) out.push_back(*element);
    return out;
  }

 private:
  std::vector<std::pair<const Value*, K>> pairs_;
};

}  // namespace

// The first key decides for the whole sort. The three numeric kinds share one strategy, so 1, -3
// and 2.5 can be sorted together, while a string after a number is refused by try_add_pair.
errors::Result<std::unique_ptr<SortStrategy>> get_sort_strategy_for_type(const Value& first_key) {
  switch (first_key.kind()) {
    case Value::Kind::Null:
      return errors::Error::msg("Null is not a sortable value");
    case Value::Kind::Bool:
      return std::unique_ptr<SortStrategy>(std::make_unique<SortPairs<bool>>());
    case Value::Kind::Unsigned:
    case Value::Kind::Signed:
    case Value::Kind::Float:
      return std::unique_ptr<SortStrategy>(std::make_unique<SortPairs<OrderedF64>>());
    case Value::Kind::String:
      return std::unique_ptr<SortStrategy>(std::make_unique<SortPairs<std::string>>());
    case Value::Kind::List:
      return std::unique_ptr<SortStrategy>(std::make_unique<SortPairs<ArrayLen>>());
    case Value::Kind::Map:
      break;
  }
  return errors::Error::msg("Object is not a sortable value");
}

// ---- Uniqueness ----

namespace {

template <class K>
class Unique final : public UniqueStrategy {
 public:
  // True means the key was new, false that an equal one was inserted before; a key of the wrong
  // kind is an error, not a duplicate.
  errors::Result<bool> insert(const Value& key) override {
    return seen_.insert(KIV_TRY(get_value<K>(key))).second;
  }

 private:
  std::unordered_set<K> seen_;
};

class UniqueStrings final : public UniqueStrategy {
 public:
  explicit UniqueStrings(bool case_sensitive) : case_sensitive_(case_sensitive) {}

  errors::Result<bool> insert(const Value& key) override {
    std::string text = KIV_TRY(get_value<std::string>(key));
    // The lowered text is what gets stored, so without case sensitivity "Ab" is new and a
    // following "aB" counts as a duplicate. The original spelling is not kept here.
    if (!case_sensitive_) text = KIV_TRY(builtins::unicode::to_lower(text));
    return seen_.insert(std::move(text)).second;
  }

 private:
  bool case_sensitive_;
  std::unordered_set<std::string> seen_;
};

}  // namespace

// As with sorting, the first key sets the type for those that follow. The case_sensitive flag
// matters for strings alone.
errors::Result<std::unique_ptr<UniqueStrategy>> get_unique_strategy_for_type(const Value& first_key,
                                                                             bool case_sensitive) {
  switch (first_key.kind()) {
    case Value::Kind::Null:
      return errors::Error::msg("Null is not a unique value");
    case Value::Kind::Bool:
      return std::unique_ptr<UniqueStrategy>(std::make_unique<Unique<bool>>());
    case Value::Kind::Unsigned:
    case Value::Kind::Signed:
      // Both integer kinds are compared as 64-bit signed numbers, so a float that follows an
      // integer gives an error.
      return std::unique_ptr<UniqueStrategy>(std::make_unique<Unique<std::int64_t>>());
    case Value::Kind::Float:
      return errors::Error::msg("Unique floats are not implemented");
    case Value::Kind::String:
      return std::unique_ptr<UniqueStrategy>(std::make_unique<UniqueStrings>(case_sensitive));
    case Value::Kind::List:
      return errors::Error::msg("Unique arrays are not implemented");
    case Value::Kind::Map:
      // Leaves the switch for the return below, which also ends the function for a kind outside
      // the enum.
      break;
  }
  return errors::Error::msg("Unique objects are not implemented");
}

}  // namespace vellet::filter_utils
