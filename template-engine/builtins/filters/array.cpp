/*
 * Implements the template filters that work on arrays. Each takes its input through array_of,
 * which turns other kinds into an error, reads its named arguments with filter_utils, and builds a
 * new Value without changing the input. Apart from join and concat, an empty array is answered
 * before arguments are looked at, so a missing one goes unreported there. Those with an
 * `attribute` turn it into a JSON Pointer once and resolve it in each element; they differ in
 * whether a missing key is an error, is skipped or counts as null.
 */
#include "template-engine/builtins/filters/array.hpp"

#include <fmt/format.h>

#include <cmath>
#include <limits>

#include "template-engine/context.hpp"
#include "template-engine/filter_utils.hpp"
#include "template-engine/renderer/value_path.hpp"
#include "template-engine/utils.hpp"

namespace vellet::builtins::filters::array {

using errors::Error;
using errors::Result;
using filter_utils::AsBool;
using filter_utils::AsF64;
using filter_utils::AsString;
using filter_utils::AsUsize;

namespace {

// Tells filter_utils::value_as how to take an array from a Value. The result is a borrowed pointer
// into that Value, so it is valid only while the value lives unchanged.
struct AsArray {
  using type = const Array*;
  static constexpr std::string_view word = "Vec<Value>";
  static std::optional<type> from(const Value& v) {
    if (const Array* a = v.as_array()) return a;
    return std::nullopt;
  }
};

Result<const Array*> array_of(std::string_view filter, const Value& value) {
  return filter_utils::value_as<AsArray>(filter, value);
}

// The article is a parameter so that the sentence reads well: "has to have a `with` argument", but
// "an `n`".
Error missing_arg(std::string_view filter, std::string_view article, std::string_view arg) {
  return Error::msg(
      fmt::format("The `{}` filter has to have {} `{}` argument", filter, article, arg));
}

// The JSON Pointer of an `attribute`; absent or empty means the element itself for the
// filters that allow that.
std::string pointer_or_self(const std::optional<std::string_view>& attribute) {
  if (!attribute || attribute->empty()) return std::string();
  return context::get_json_pointer(*attribute);
}

// A required `attribute` as a JSON Pointer; the empty text names the member "".
Result<std::string> required_pointer(std::string_view filter, const Arguments& args) {
  auto attribute = KIV_TRY(filter_utils::arg_as<AsString>(filter, args, "attribute"));
  if (!attribute) return missing_arg(filter, "an", "attribute");
  return context::get_json_pointer(*attribute);
}

Error missing_key(const std::optional<std::string_view>& attribute) {
  return Error::msg(fmt::format("attribute '{}' does not reference a field",
                                attribute ? *attribute : std::string_view()));
}

// A slice bound: a negative number counts from the end; the number is truncated toward
// zero and kept within 0 and the largest index.
std::uint64_t make_index(double v, std::size_t length) {
  // With 5 elements, -2 gives 3, -1.5 gives 3.5 and so 3, and -7 gives -2, which the next line
  // raises to 0.
  double x = std::trunc(v < 0 ? static_cast<double>(length) + v : v);
  if (x <= 0) return 0;
  // This is 2^64, the first double that no 64-bit index can hold; casting it or anything larger
  // would be undefined.
  if (x >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(x);
}

}  // namespace

Result<Value> first(const Value& value, const Arguments&) {
  const Array& a = *KIV_TRY(array_of("first", value));
  // An empty array gives an empty text, not an error, so a template can print the result as it is.
  return a.empty() ? Value(std::string()) : a.front();
}

Result<Value> last(const Value& value, const Arguments&) {
  const Array& a = *KIV_TRY(array_of("last", value));
  return a.empty() ? Value(std::string()) : a.back();
}

Result<Value> nth(const Value& value, const Arguments& args) {
  const Array& a = *KIV_TRY(array_of("nth", value));
  if (a.empty()) return Value(std::string());
  auto n = KIV_TRY(filter_utils::arg_as<AsUsize>("nth", args, "n"));
  if (!n) return missing_arg("nth", "an", "n");
  // An index past the end gives the same empty text as an empty array.
  return *n < a.size() ? a[*n] : Value(std::string());
}

Result<Value> join(const Value& value, const Arguments& args) {
  const Array& a = *KIV_TRY(array_of("join", value));
  std::string_view sep = KIV_TRY(filter_utils::arg_or<AsString>("join", args, "sep", ""));
  std::string out;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (i > 0) out.append(sep);
    // Each element is rendered to text first, so kinds may be mixed. An element that fails to
    // render fails the whole join.
    out += KIV_TRY(utils::render_to_string([] { return "joining array"; },
                                              [&](Writer& w) { return context::render(a[i], w); }));
  }
  return Value(std::move(out));
}

Result<Value> sort(const Value& value, const Arguments& args) {
  const Array& a = *KIV_TRY(array_of("sort", value));
  if (a.empty()) return Value(Array());
  auto attribute = KIV_TRY(filter_utils::arg_as<AsString>("sort", args, "attribute"));
  std::string pointer = pointer_or_self(attribute);
  // The first element's key decides which strategy sorts the array. The loop below meets that
  // element again and adds it like the others.
  const Value* first_key = renderer::resolve_pointer(a.front(), pointer);
  if (first_key == nullptr) return missing_key(attribute);
  auto strategy = KIV_TRY(filter_utils::get_sort_strategy_for_type(*first_key));
  for (const Value& element : a) {
    const Value* key = renderer::resolve_pointer(element, pointer);
    // One element without the key fails the sort; no partly sorted array is returned.
    if (key == nullptr) return missing_key(attribute);
    KIV_TRY(strategy->try_add_pair(element, *key));
  }
  return Value(strategy->sort());
}

Result<Value> unique(const Value& value, const Arguments& args) {
  const Array& a = *KIV_TRY(array_of("unique", value));
  if (a.empty()) return Value(Array());
  bool case_sensitive =
      KIV_TRY(filter_utils::arg_or<AsBool>("unique", args, "case_sensitive", false));
  auto attribute = KIV_TRY(filter_utils::arg_as<AsString>("unique", args, "attribute"));
  std::string pointer = pointer_or_self(attribute);
  const Value* first_key = renderer::resolve_pointer(a.front(), pointer);
  // Only the first element must have the key, since it sets the kind the others are held to; later
  // elements without it are dropped below.
  if (first_key == nullptr) return missing_key(attribute);
  auto strategy =
      KIV_TRY(filter_utils::get_unique_strategy_for_type(*first_key, case_sensitive));
  Array out;
  for (const Value& element : a) {
    const Value* key = renderer::resolve_pointer(element, pointer);
    if (key == nullptr) continue;
    // The three number representations are one kind here.
    if (key->is_number() != first_key->is_number() ||
        (!key->is_number() && key->kind() != first_key->kind())) {
      // A later key that is present but null also ends here when the first key was a text or a
      // number.
      return Error::msg("unique filter can't compare multiple types");
    }
    // The whole element goes out, not just its key, and the order of the input is kept.
    if (KIV_TRY(strategy->insert(*key))) out.push_back(element);
  }
  return Value(std::move(out));
}

Result<Value> slice(const Value& value, const Arguments& args) {
  const Array& a = *KIV_TRY(array_of("slice", value));
  if (a.empty()) return Value(Array());
  auto start_arg = KIV_TRY(filter_utils::arg_as<AsF64>("slice", args, "start"));
  std::uint64_t start = start_arg ? make_index(*start_arg, a.size()) : 0;
  auto end_arg = KIV_TRY(filter_utils::arg_as<AsF64>("slice", args, "end"));
  std::uint64_t end = end_arg ? make_index(*end_arg, a.size()) : a.size();
  // Only `end` needs the limit: a `start` beyond the array is then not below `end` and gives an
  // empty result. With 5 elements, start=1 and end=-1 become 1 and 4 and keep indices 1 to 3.
  end = std::min<std::uint64_t>(end, a.size());
  if (start >= end) return Value(Array());
  return Value(Array(a.begin() + static_cast<std::ptrdiff_t>(start),
                     a.begin() + static_cast<std::ptrdiff_t>(end)));
}

Result<Value> group_by(const Value& value, const Arguments& args) {
  const Array& a = *KIV_TRY(array_of("group_by", value));
  if (a.empty()) return Value(Object());
  std::string pointer = KIV_TRY(required_pointer("group_by", args));
  Object groups;
  for (const Value& element : a) {
    const Value* key = renderer::resolve_pointer(element, pointer);
    // Elements whose key is missing or null belong to no group and are left out of the result.
    if (key == nullptr || key->is_null()) continue;
    // Group names are texts, so other keys use their JSON form: the number 1 and the text "1" fall
    // into the same group.
    std::string name = key->is_string() ? *key->as_string() : to_json_text(*key);
    Value& group = groups[name];
    // A name seen for the first time has just been added with a default Value, which must become
    // an array before anything is appended.
    if (!group.is_array()) group = Value(Array());
    group.as_array()->push_back(element);
  }
  return Value(std::move(groups));
}

Result<Value> filter(const Value& value, const Arguments& args) {
  const Array& a = *KIV_TRY(array_of("filter", value));
  if (a.empty()) return Value(Array());
  auto attribute = KIV_TRY(filter_utils::arg_as<AsString>("filter", args, "attribute"));
  if (!attribute) return missing_arg("filter", "an", "attribute");
  // May be null: leaving out `value` and passing null mean the same below.
  const Value* wanted = filter_utils::find_arg(args, "value");
  std::string pointer = context::get_json_pointer(*attribute);
  // Stands for the attribute of elements that lack it, so that missing and null are treated alike.
  static const Value kNull;
  Array out;
  for (const Value& element : a) {
    const Value* found = renderer::resolve_pointer(element, pointer);
    const Value& attr = found != nullptr ? *found : kNull;
    // Without a wanted value, this keeps the elements whose attribute is present and not null;
    // with one, those whose attribute equals it.
    bool keep = wanted == nullptr || wanted->is_null() ? !attr.is_null() : attr == *wanted;
    if (keep) out.push_back(element);
  }
  return Value(std::move(out));
}

Result<Value> map(const Value& value, const Arguments& args) {
  const Array& a = *KIV_TRY(array_of("map", value));
  if (a.empty()) return Value(Array());
  std::string pointer = KIV_TRY(required_pointer("map", args));
  Array out;
  for (const Value& element : a) {
    const Value* found = renderer::resolve_pointer(element, pointer);
    // Missing and null attributes are dropped, so the result can be shorter than the input and its
    // indices need not match.
    if (found != nullptr && !found->is_null()) out.push_back(*found);
  }
  return Value(std::move(out));
}

Result<Value> concat(const Value& value, const Arguments& args) {
  const Array& a = *KIV_TRY(array_of("concat", value));
  const Value* with = filter_utils::find_arg(args, "with");
  if (with == nullptr) return missing_arg("concat", "a", "with");
  Array out = a;
  // An array is appended element by element, one level deep, and anything else as a single
  // element: [1, 2] with [3, [4]] gives [1, 2, 3, [4]].
  if (const Array* more = with->as_array()) {
    out.insert(out.end(), more->begin(), more->end());
  } else {
    out.push_back(*with);
  }
  return Value(std::move(out));
}

}  // namespace vellet::builtins::filters::array
