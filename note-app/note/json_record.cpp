/*
 * Lays the members of a JSON object or array out in a fixed table of pointers, in declaration
 * order, and reads typed values from it. open fills the slots first; the readers then look only at
 * a slot, so they need not know which form the client sent. The slots point into the parsed value
 * instead of copying it, so that value must outlive the Fields and stay unchanged.
 */
#include "note-app/note/json_record.hpp"

#include <fmt/format.h>

namespace roro_vor::note::json_record {

using nlohmann::json;

std::string_view kind_of(const json& value) {
  switch (value.type()) {
    case json::value_t::null:
      return "null";
    case json::value_t::object:
      return "a map";
    case json::value_t::array:
      return "a sequence";
    case json::value_t::string:
      return "a string";
    case json::value_t::boolean:
      return "a boolean";
    case json::value_t::number_integer:
      // The parser stores non-negative numbers as unsigned, but a value built in code from a
      // signed integer can be 0 or more here, hence the sign test.
      return value.get<int64_t>() < 0 ? "a negative integer" : "an integer";
    case json::value_t::number_unsigned:
      return "an integer";
    case json::value_t::number_float:
      return "a floating point number";
    default:
      return "a value";
  }
}

base::Result<Fields> Fields::open(const json& value, std::initializer_list<std::string_view> names,
                                  std::string_view what) {
  Fields fields;
  for (std::string_view name : names) {
    if (fields.count_ == kMaxFields) break;
    fields.names_[fields.count_++] = name;
  }
  if (value.is_object()) {
    // One pass over the (few) members; looking each name up would make a key text per
    // name and node.
    for (const auto& [key, member] : value.items()) {
      // A key that matches no name falls through without an error, so unknown members are ignored.
      for (size_t i = 0; i < fields.count_; ++i) {
        if (key == fields.names_[i]) {
          fields.members_[i] = &member;
          break;
        }
      }
    }
    return fields;
  }
  if (value.is_array()) {
    // A shorter array leaves its last slots null, which the readers treat as absent: with three
    // names, two elements leave slot 2 null and four are refused.
    if (value.size() > fields.count_) {
      return base::Error(
          fmt::format("invalid length {}, expected struct {} with at most {} elements",
                      value.size(), what, fields.count_));
    }
    for (size_t i = 0; i < value.size(); ++i) fields.members_[i] = &value[i];
    return fields;
  }
  return base::Error(fmt::format("invalid type: {}, expected struct {}", kind_of(value), what));
}

base::Error Fields::invalid_type(size_t index, std::string_view expected) const {
  const json* member = members_[index];
  return base::Error(fmt::format("invalid type: {}, expected {} for `{}`",
                                 member ? kind_of(*member) : "nothing", expected, names_[index]));
}

base::Result<std::string> Fields::required_string(size_t index) const {
  const json* member = members_[index];
  // Only an absent member gets this cause; an explicit null goes on to the type check and is
  // reported as "invalid type: null".
  if (!member) return base::Error(fmt::format("missing field `{}`", names_[index]));
  if (!member->is_string()) return invalid_type(index, "a string");
  return member->get<std::string>();
}

base::Result<std::optional<std::string>> Fields::optional_string(size_t index) const {
  const json* member = members_[index];
  if (!member || member->is_null()) return std::optional<std::string>();
  if (!member->is_string()) return invalid_type(index, "a string");
  return std::optional<std::string>(member->get<std::string>());
}

base::Result<std::optional<uint64_t>> Fields::optional_unsigned(size_t index, uint64_t max) const {
  const json* member = members_[index];
  if (!member || member->is_null()) return std::optional<uint64_t>();
  auto number = as_unsigned(*member, max);
  if (!number) return invalid_type(index, fmt::format("an integer from 0 to {}", max));
  return std::optional<uint64_t>(*number);
}

base::Result<std::optional<bool>> Fields::optional_bool(size_t index) const {
  const json* member = members_[index];
  if (!member || member->is_null()) return std::optional<bool>();
  if (!member->is_boolean()) return invalid_type(index, "a boolean");
  return std::optional<bool>(member->get<bool>());
}

std::optional<uint64_t> as_unsigned(const json& value, uint64_t max) {
  if (value.is_number_unsigned()) {
    auto n = value.get<uint64_t>();
    if (n <= max) return n;
  } else if (value.is_number_integer()) {
    auto n = value.get<int64_t>();
    // The sign is tested before the cast, because -1 would turn into 18446744073709551615 and pass
    // when max is that large.
    if (n >= 0 && static_cast<uint64_t>(n) <= max) return static_cast<uint64_t>(n);
  }
  return std::nullopt;
}

}  // namespace roro_vor::note::json_record
