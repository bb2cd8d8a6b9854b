#pragma once
// The account service's settings: the app secret that signs and checks tokens.
//
// Start-up puts one copy into the router state; the passport inputs and the sign-in
// routes take it from there as a state input, so each server, and each test, has its
// own. A state without it refuses those requests with the state input's own reply
// ("missing application state"), never a stop of the process.

#include <string>

#include "web/handler.hpp"

namespace user::setup {

struct SetupConf {
  std::string app_secret;
};

}  // namespace user::setup

template <>
inline constexpr bool web::kStateMember<user::setup::SetupConf> = true;
