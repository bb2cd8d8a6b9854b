#pragma once
// The JSON value the template engine works on, and value handles that borrow or own one.
//
// Numbers keep their representation: an unsigned 64-bit integer for every integer from
// 0 up, a signed 64-bit integer for negative integers, a float that is always finite.
// Equality is structural and never crosses representations, so the integer 1 and the
// float 1.0 differ. Object members are kept in ascending byte order of their keys.

#include <cstdint>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "template-engine/errors.hpp"

namespace vellet {

class Value;
using Array = std::vector<Value>;
// std::less<> makes lookups by std::string_view work without building a key.
using Object = std::map<std::string, Value, std::less<>>;

class Value {
 public:
  // In the order of the variant's alternatives. A List holds an `Array`, a Map an
  // `Object`: the kinds are named apart from the types.
  enum class Kind : std::uint8_t { Null, Bool, Unsigned, Signed, Float, String, List, Map };

  Value() = default;
  Value(std::nullptr_t) {}  // NOLINT
  Value(bool b) : v_(b) {}  // NOLINT
  template <class I>
  requires(std::is_integral_v<I> && !std::is_same_v<I, bool> && !std::is_same_v<I, char>) Value(I i)
      : v_(from_integer(i)) {}  // NOLINT
  // A float that is not finite becomes null: the model has no infinity and no NaN.
  Value(double d);                                   // NOLINT
  Value(std::string s) : v_(std::move(s)) {}         // NOLINT
  Value(std::string_view s) : v_(std::string(s)) {}  // NOLINT
  Value(const char* s) : v_(std::string(s)) {}       // NOLINT
  Value(Array a) : v_(std::move(a)) {}               // NOLINT
  Value(Object o) : v_(std::move(o)) {}              // NOLINT

  Kind kind() const { return static_cast<Kind>(v_.index()); }
  bool is_null() const { return kind() == Kind::Null; }
  bool is_bool() const { return kind() == Kind::Bool; }
  bool is_number() const {
    return kind() == Kind::Unsigned || kind() == Kind::Signed || kind() == Kind::Float;
  }
  bool is_string() const { return kind() == Kind::String; }
  bool is_array() const { return kind() == Kind::List; }
  bool is_object() const { return kind() == Kind::Map; }

  // Null pointers when the value is of another kind.
  const bool* as_bool() const { return std::get_if<bool>(&v_); }
  const std::uint64_t* as_unsigned() const { return std::get_if<std::uint64_t>(&v_); }
  const std::int64_t* as_signed() const { return std::get_if<std::int64_t>(&v_); }
  const double* as_float() const { return std::get_if<double>(&v_); }
  const std::string* as_string() const { return std::get_if<std::string>(&v_); }
  std::string* as_string() { return std::get_if<std::string>(&v_); }
  const Array* as_array() const { return std::get_if<Array>(&v_); }
  Array* as_array() { return std::get_if<Array>(&v_); }
  const Object* as_object() const { return std::get_if<Object>(&v_); }
  Object* as_object() { return std::get_if<Object>(&v_); }

  // Any number as a float, the nearest one for integers; 0 for other kinds.
  double to_float() const;

  friend bool operator==(const Value& a, const Value& b) { return a.v_ == b.v_; }

 private:
  using Variant = std::variant<std::nullptr_t, bool, std::uint64_t, std::int64_t, double,
                               std::string, Array, Object>;
  template <class I>
  static Variant from_integer(I i) {
    if constexpr (std::is_signed_v<I>) {
      if (i < 0) return Variant(std::in_place_type<std::int64_t>, static_cast<std::int64_t>(i));
    }
    return Variant(std::in_place_type<std::uint64_t>, static_cast<std::uint64_t>(i));
  }

  Variant v_{nullptr};
};

// A value that either refers to a value owned elsewhere, which must outlive the handle,
// or owns its value. Copying a handle keeps a reference a reference and copies an owned
// value.
class ValueHandle {
 public:
  ValueHandle() : owned_(std::in_place) {}
  ValueHandle(Value v) : owned_(std::move(v)) {}  // NOLINT
  static ValueHandle borrowed(const Value& v) { return ValueHandle(&v); }

  bool is_owned() const { return ref_ == nullptr; }
  const Value& get() const { return ref_ != nullptr ? *ref_ : *owned_; }
  const Value& operator*() const { return get(); }
  const Value* operator->() const { return &get(); }

  // Copies a referred value, moves an owned one out.
  Value into_owned() &&;

 private:
  explicit ValueHandle(const Value* ref) : ref_(ref) {}
  // Exactly one is set. A reference leaves the optional empty, so that moving and
  // destroying the many short-lived references never touches a value.
  const Value* ref_ = nullptr;
  std::optional<Value> owned_;
};

// Parses JSON text into a value, keeping integers and floats apart: "1" is the unsigned
// integer 1, "-1" the signed integer -1, "1.0" the float 1. Duplicate member names keep
// the last value. Numbers out of the float range fail, as does any syntax error.
errors::Result<Value> parse_json(std::string_view text);

// The JSON library's value, and back. Conversion keeps the three number kinds apart;
// a float that is not finite becomes null.
Value from_json(const nlohmann::json& j);
nlohmann::json to_json(const Value& v);

// The JSON writer's texts: compact, and pretty with two spaces per level. Members come
// in key order; invalid UTF-8 in a string is replaced, never an error.
std::string to_json_text(const Value& v);
std::string to_json_pretty(const Value& v);
// The JSON writer's form of a number alone: a float keeps its fractional part ("1.0").
std::string number_json_text(const Value& number);

// The value's diagnostic form: Null, Bool(true), Number(1), String("text"), Array [...],
// Object {"k": ...}.
std::string debug(const Value& v);

}  // namespace vellet
