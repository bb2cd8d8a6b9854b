#pragma once
// The variables of one render, the text form of values in rendered output, and dotted
// variable paths turned into JSON Pointers.

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "template-engine/errors.hpp"
#include "template-engine/value.hpp"
#include "template-engine/writer.hpp"

namespace vellet::context {

// A map from variable name to value, visited in ascending byte order of the names. Built
// by the caller; a render only reads it, so it must outlive the render and not change
// during it. Several renders may read one context at once.
class Context {
 public:
  Context() = default;

  // Stores `value` under `key`, replacing an existing entry. Accepts a `Value`, a text, or
  // anything the JSON library converts (records with a to_json).
  template <class T>
  void insert(std::string_view key, T&& value) {
    data_.insert_or_assign(std::string(key), to_value(std::forward<T>(value)));
  }

  // Moves every entry of `other` into this context; `other`'s values win.
  void extend(Context other);

  // The entries as an object value.
  Value into_json() &&;
  // An object becomes a context with the same members; any other value fails.
  static errors::Result<Context> from_value(Value value);
  // A record converted by the JSON library; its conversion error becomes a `Json` error.
  template <class T>
  static errors::Result<Context> from_serialize(const T& record) {
    try {
      nlohmann::json j = record;
      return from_value(from_json(j));
    } catch (const nlohmann::json::exception& e) {
      return errors::Error::json(errors::JsonError(e));
    }
  }

  // The entry of that name, or null.
  const Value* get(std::string_view name) const;
  const Object& entries() const { return data_; }

 private:
  template <class T>
  static Value to_value(T&& value) {
    if constexpr (std::is_constructible_v<Value, T&&>) {
      return Value(std::forward<T>(value));
    } else {
      return from_json(nlohmann::json(std::forward<T>(value)));
    }
  }

  Object data_;
};

// Writes the output text of a value: null as nothing, numbers in decimal (floats in
// positional notation, integral ones without a fraction), strings as they are, arrays
// as "[a, b]" by the same rules, objects as "[object]". Returns the writer's first error.
errors::Result<void> render(const Value& value, Writer& out);

// Appends the output text of a number (unsigned, signed or float) to `out`.
void append_number(std::string& out, const Value& number);

// A dotted path ("a.b.0") as a JSON Pointer ("/a/b/0"). A path with double quotes keeps
// the quoted segments whole ("a.\"b.c\"" gives "/a/b.c"). Segments are not escaped.
std::string get_json_pointer(std::string_view key);

}  // namespace vellet::context
