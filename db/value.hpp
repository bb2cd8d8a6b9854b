#pragma once
// Values that travel between records and statements: what is bound to a placeholder and
// what a result cell holds. Four storage types only (NULL, integer, real, text); the
// record-level types (unsigned widths, UTC date-times, JSON, stored enumerations) are
// converted on the way in by `Value`'s constructors and on the way out by
// `from_value`, which is strict: a cell of another storage type, a NULL where a value is
// required, or a number outside the field's range is a type error, never a guess.

#include <concepts>
#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include "base/error.hpp"
#include "db/time.hpp"

namespace db {

// An enumeration stored as a 16-bit integer. Specialise with:
//   static constexpr std::string_view kName;            // "PublishState"
//   static int16_t to_stored(E);
//   static std::optional<E> from_stored(int16_t);       // nullopt: not a member
template <class E>
struct StoredEnum;

template <class E>
concept StoredEnumeration = requires(E e, int16_t v) {
  { StoredEnum<E>::kName } -> std::convertible_to<std::string_view>;
  { StoredEnum<E>::to_stored(e) } -> std::same_as<int16_t>;
  { StoredEnum<E>::from_stored(v) } -> std::same_as<std::optional<E>>;
};

class Value {
 public:
  using Storage = std::variant<std::monostate, int64_t, double, std::string>;

  Value() = default;                                       // NULL
  Value(std::nullopt_t) {}                                 // NOLINT: NULL
  Value(std::string text) : v_(std::move(text)) {}         // NOLINT
  Value(std::string_view text) : v_(std::string(text)) {}  // NOLINT
  Value(const char* text) : v_(std::string(text)) {}       // NOLINT
  Value(double number) : v_(number) {}                     // NOLINT
  // Signed and unsigned integers up to 64 bits; an unsigned value above the signed
  // 64-bit range has no storage form and is refused at compile time for uint64_t.
  template <std::integral I>
  requires(!std::same_as<I, bool> && !std::same_as<I, char> && sizeof(I) <= 8 &&
           !(std::is_unsigned_v<I> && sizeof(I) == 8)) Value(I number)
      : v_(static_cast<int64_t>(number)) {}        // NOLINT
  Value(bool flag) : v_(int64_t{flag ? 1 : 0}) {}  // NOLINT
  // The stored text form of the time (`format_utc`).
  Value(UtcDateTime time);  // NOLINT
  // Compact JSON text, object members in byte order of their names.
  Value(const nlohmann::json& json);  // NOLINT
  template <StoredEnumeration E>
  Value(E e) : v_(int64_t{StoredEnum<E>::to_stored(e)}) {}  // NOLINT
  template <class T>
  Value(const std::optional<T>& maybe) {  // NOLINT: NULL when empty
    if (maybe) *this = Value(*maybe);
  }

  // An unsigned 64-bit number (a row offset) that must fit the signed storage form.
  static base::Result<Value> from_u64(uint64_t number);

  bool is_null() const { return std::holds_alternative<std::monostate>(v_); }
  const Storage& storage() const { return v_; }
  // "NULL", "integer", "real" or "text": how errors name a storage type.
  std::string_view type_name() const;

  bool operator==(const Value&) const = default;

 private:
  Storage v_;
};

// Conversion of a cell into a record field. `column` names the column in errors.
// Supported: std::string, std::optional<T> (NULL gives nullopt), int64_t, int32_t,
// int16_t, uint8_t, uint16_t, uint32_t, double, bool (0 or 1), UtcDateTime (parsed
// text), nlohmann::json (parsed text) and stored enumerations (a 16-bit integer that
// must be a member: "unexpected value for <Name> enum: <n>").
template <class T>
base::Result<T> from_value(const Value& value, std::string_view column);

namespace detail {
base::Error type_mismatch(const Value& value, std::string_view column, std::string_view wanted);
base::Result<int64_t> integer_in_range(const Value& value, std::string_view column, int64_t min,
                                       int64_t max, std::string_view wanted);
base::Error unexpected_enum_value(std::string_view name, int64_t value);
// The conversions of the non-template field types.
base::Result<std::string> read_field(const Value& value, std::string_view column, std::string*);
base::Result<double> read_field(const Value& value, std::string_view column, double*);
base::Result<UtcDateTime> read_field(const Value& value, std::string_view column, UtcDateTime*);
base::Result<nlohmann::json> read_field(const Value& value, std::string_view column,
                                        nlohmann::json*);

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
}  // namespace detail

template <class T>
base::Result<T> from_value(const Value& value, std::string_view column) {
  if constexpr (detail::IsOptional<T>::value) {
    if (value.is_null()) return T{};
    auto inner = from_value<typename T::value_type>(value, column);
    if (!inner.ok()) return std::move(inner).error();
    return T{std::move(inner).value()};
  } else if constexpr (StoredEnumeration<T>) {
    auto number = detail::integer_in_range(value, column, INT16_MIN, INT16_MAX, "16-bit integer");
    if (!number.ok()) return std::move(number).error();
    auto member = StoredEnum<T>::from_stored(static_cast<int16_t>(*number));
    if (!member) return detail::unexpected_enum_value(StoredEnum<T>::kName, *number);
    return *member;
  } else if constexpr (std::same_as<T, bool>) {
    auto number = detail::integer_in_range(value, column, 0, 1, "boolean (0 or 1)");
    if (!number.ok()) return std::move(number).error();
    return *number == 1;
  } else if constexpr (std::integral<T>) {
    static_assert(sizeof(T) <= 8 && !(std::is_unsigned_v<T> && sizeof(T) == 8),
                  "no storage form for this integer type");
    constexpr std::string_view kWanted = std::is_unsigned_v<T>
                                             ? (sizeof(T) == 1   ? "unsigned 8-bit integer"
                                                : sizeof(T) == 2 ? "unsigned 16-bit integer"
                                                                 : "unsigned 32-bit integer")
                                             : (sizeof(T) == 1   ? "8-bit integer"
                                                : sizeof(T) == 2 ? "16-bit integer"
                                                : sizeof(T) == 4 ? "32-bit integer"
                                                                 : "64-bit integer");
    auto number = detail::integer_in_range(value, column, std::numeric_limits<T>::min(),
                                           std::numeric_limits<T>::max(), kWanted);
    if (!number.ok()) return std::move(number).error();
    return static_cast<T>(*number);
  } else {
    return detail::read_field(value, column, static_cast<T*>(nullptr));
  }
}

}  // namespace db
