/*
 * Turns one piped value into JSON text, output text, a member, a count or a reversed copy. The
 * filters that depend on the value's kind probe it with `as_string`, `as_array` or `as_object`,
 * where a null pointer means another kind, and end in an error when no probe fits. The filters do
 * not call each other.
 */
#include "template-engine/builtins/filters/common.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "template-engine/builtins/unicode.hpp"
#include "template-engine/context.hpp"
#include "template-engine/filter_utils.hpp"
#include "template-engine/utils.hpp"

namespace vellet::builtins::filters::common {

using errors::Error;
using errors::Result;
using filter_utils::AsString;

namespace {

// The three number kinds share one name. Without a default case, a compiler that warns about
// unhandled enumerators points here when a kind is added.
const char* kind_name(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Null:
      return "null";
    case Value::Kind::Bool:
      return "bool";
    case Value::Kind::Unsigned:
    case Value::Kind::Signed:
    case Value::Kind::Float:
      return "number";
    case Value::Kind::String:
      return "string";
    case Value::Kind::List:
      return "array";
    case Value::Kind::Map:
      break;
  }
  return "object";
}

}  // namespace

Result<Value> json_encode(const Value& value, const Arguments& args) {
  const Value* pretty = filter_utils::find_arg(args, "pretty");
  // Only a boolean true indents: a `pretty` of another kind, such as the text "true", counts as
  // absent and raises no error.
  bool indent = pretty != nullptr && pretty->as_bool() != nullptr && *pretty->as_bool();
  return Value(indent ? to_json_pretty(value) : to_json_text(value));
}

Result<Value> as_str(const Value& value, const Arguments&) {
  return Value(KIV_TRY(utils::render_to_string(
      [&] { return std::string("as_str for value of kind ") + kind_name(value); },
      [&](Writer& w) { return context::render(value, w); })));
}

Result<Value> get(const Value& value, const Arguments& args) {
  const Value* fallback = filter_utils::find_arg(args, "default");
  auto key = KIV_TRY(filter_utils::arg_as<AsString>("get", args, "key"));
  if (!key) return Error::msg("The `get` filter has to have an `key` argument");
  const Object* object = value.as_object();
  // The default stands in for a missing member only; a value that is not an object fails even when
  // a default is given.
  if (object == nullptr) return Error::msg("Filter `get` was used on a value that isn't an object");
  auto it = object->find(*key);
  // A member that is present but null is returned as null, not replaced by the default.
  if (it != object->end()) return it->second;
  if (fallback != nullptr) return *fallback;
  return Error::msg(fmt::format("Filter `get` tried to get key `{}` but it wasn't found", *key));
}

Result<Value> length(const Value& value, const Arguments&) {
  if (const std::string* s = value.as_string()) {
    return Value(static_cast<std::uint64_t>(unicode::count_code_points(*s)));
  }
  if (const Array* a = value.as_array()) return Value(static_cast<std::uint64_t>(a->size()));
  if (const Object* o = value.as_object()) return Value(static_cast<std::uint64_t>(o->size()));
  return Error::msg(
      "Filter `length` was used on a value that isn't an array, an object, or a string.");
}

Result<Value> reverse(const Value& value, const Arguments&) {
  if (const std::string* s = value.as_string()) {
    std::string out;
    out.reserve(s->size());
    // Walk the code points forward and put each in front of those before it.
    std::size_t end = s->size();
    // The full size is set first because the copies fill the buffer from its end. For "aé", three
    // bytes in UTF-8, "a" lands at offset 2 and the two bytes of "é" at 0 and 1, still in their
    // own order.
    out.resize(end);
    for (std::size_t pos = 0; pos < s->size();) {
      std::size_t start = pos;
      unicode::next_code_point(*s, pos);
      std::size_t n = pos - start;
      std::copy_n(s->data() + start, n, out.data() + end - n);
      end -= n;
    }
    return Value(std::move(out));
  }
  if (const Array* a = value.as_array()) return Value(Array(a->rbegin(), a->rend()));
  return Error::msg(fmt::format(
      "Filter `reverse` received an incorrect type for arg `value`: got `{}` but expected "
      "Array|String",
      to_json_text(value)));
}

}  // namespace vellet::builtins::filters::common
