#pragma once
// The publication state, stored in `publish`.`state` as a 16-bit integer and written in
// JSON as "private" or "read".

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

#include "db/value.hpp"

namespace zeva_dizadu::model::publish {

enum class PublishState {
  Private,  // 0 "private": not shared; the schema default
  Read,     // 1 "read": shared for reading
};

// The JSON string "private" or "read".
void to_json(nlohmann::json& j, PublishState state);
// Takes exactly "private" or "read" (case-sensitive). Another string throws
// nlohmann::json::other_error naming it and the two accepted texts; a value that is not
// a string throws nlohmann::json::type_error.
void from_json(const nlohmann::json& j, PublishState& state);

}  // namespace zeva_dizadu::model::publish

template <>
struct db::StoredEnum<zeva_dizadu::model::publish::PublishState> {
  using PublishState = zeva_dizadu::model::publish::PublishState;
  static constexpr std::string_view kName = "PublishState";
  static int16_t to_stored(PublishState state) { return static_cast<int16_t>(state); }
  static std::optional<PublishState> from_stored(int16_t value) {
    if (value < 0 || value > 1) return std::nullopt;
    return static_cast<PublishState>(value);
  }
};
