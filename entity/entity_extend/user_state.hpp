#pragma once
// The account state of a user, stored in `user`.`state` as a 16-bit integer. It has no
// JSON form: no reply carries it.

#include <cstdint>
#include <optional>
#include <string_view>

#include "db/value.hpp"

namespace entity::entity_extend::user_state {

enum class UserState {
  Active,  // 0: may sign in
  Locked,  // 1: sign-in refused as locked
  Frozen,  // 2: sign-in refused as frozen
};

}  // namespace entity::entity_extend::user_state

template <>
struct db::StoredEnum<entity::entity_extend::user_state::UserState> {
  using UserState = entity::entity_extend::user_state::UserState;
  static constexpr std::string_view kName = "UserState";
  static int16_t to_stored(UserState state) { return static_cast<int16_t>(state); }
  static std::optional<UserState> from_stored(int16_t value) {
    if (value < 0 || value > 2) return std::nullopt;
    return static_cast<UserState>(value);
  }
};
