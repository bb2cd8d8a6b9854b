/*
 * Converts between C++ values and the storage types of a cell, refusing what does not fit. On the
 * way in, a constructor or `from_u64` picks the storage. On the way out, `from_value` in the
 * header sends integers, booleans and stored enumerations through `integer_in_range`, and text,
 * reals, times and JSON to an overload of `read_field`. Read errors name the column, except for a
 * number that is no member of its enumeration, where the enumeration is named.
 */
#include "db/value.hpp"

#include <fmt/format.h>

#include "db/error.hpp"

namespace db {

Value::Value(UtcDateTime time) : v_(format_utc(time)) {}

// nlohmann::json keeps object members in a std::map, so dump() writes them in byte
// order of their names. Invalid UTF-8 cannot come from its parser; text built in code
// is replaced rather than thrown on.
Value::Value(const nlohmann::json& json)
    : v_(json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)) {}

base::Result<Value> Value::from_u64(uint64_t number) {
  // Compared before the cast: 9223372036854775807 passes, while 9223372036854775808 would turn
  // negative.
  if (number > static_cast<uint64_t>(INT64_MAX)) {
    return error(ErrorKind::Type, fmt::format("{} does not fit a signed 64-bit integer", number));
  }
  return Value(static_cast<int64_t>(number));
}

std::string_view Value::type_name() const {
  // The indexes follow the order of the alternatives in `Value::Storage`, so the two must change
  // together.
  switch (v_.index()) {
    case 0:
      return "NULL";
    case 1:
      return "integer";
    case 2:
      return "real";
    default:
      return "text";
  }
}

namespace detail {

base::Error type_mismatch(const Value& value, std::string_view column, std::string_view wanted) {
  return error(ErrorKind::Type, fmt::format("column \"{}\" holds {}, expected {}", column,
                                            value.type_name(), wanted));
}

base::Result<int64_t> integer_in_range(const Value& value, std::string_view column, int64_t min,
                                       int64_t max, std::string_view wanted) {
  const auto* number = std::get_if<int64_t>(&value.storage());
  if (number == nullptr) return type_mismatch(value, column, wanted);
  // Both bounds are allowed: a `uint8_t` field passes 0 and 255, so 255 is read and 256 refused.
  if (*number < min || *number > max) {
    return error(ErrorKind::Type, fmt::format("column \"{}\" holds {}, out of range for {}", column,
                                              *number, wanted));
  }
  return *number;
}

base::Error unexpected_enum_value(std::string_view name, int64_t value) {
  return error(ErrorKind::Type, fmt::format("unexpected value for {} enum: {}", name, value));
}

// The unnamed pointer is never read: `from_value` passes a null `T*` so that overload resolution
// picks the field type.
base::Result<std::string> read_field(const Value& value, std::string_view column, std::string*) {
  const auto* text = std::get_if<std::string>(&value.storage());
  if (text == nullptr) return type_mismatch(value, column, "text");
  return *text;
}

base::Result<double> read_field(const Value& value, std::string_view column, double*) {
  const auto* number = std::get_if<double>(&value.storage());
  if (number == nullptr) return type_mismatch(value, column, "real");
  return *number;
}

base::Result<UtcDateTime> read_field(const Value& value, std::string_view column, UtcDateTime*) {
  const auto* text = std::get_if<std::string>(&value.storage());
  if (text == nullptr) return type_mismatch(value, column, "UTC date-time text");
  auto time = parse_utc(*text);
  if (!time.ok()) {
    // The message from `parse_utc` already starts with the prefix of its kind; it is cut off so
    // that the new error names the kind once.
    return error(
        ErrorKind::Type,
        fmt::format("column \"{}\": {}", column,
                    time.error().message().substr(display_prefix(ErrorKind::Type).size())));
  }
  return *time;
}

base::Result<nlohmann::json> read_field(const Value& value, std::string_view column,
                                        nlohmann::json*) {
  const auto* text = std::get_if<std::string>(&value.storage());
  if (text == nullptr) return type_mismatch(value, column, "JSON text");
  // With exceptions off, a failed parse gives a discarded value, which must be checked before use.
  auto json = nlohmann::json::parse(*text, nullptr, /*allow_exceptions=*/false);
  if (json.is_discarded()) {
    return error(ErrorKind::Json, fmt::format("column \"{}\" does not hold JSON text", column));
  }
  return json;
}

}  // namespace detail
}  // namespace db
