#pragma once
// The signed-in user as a handler input, from the "Authorization: Bearer <token>"
// header: required (`Passport`) or optional (`OptionPassport`). A token that fails its
// check or is not a live session is refused on both forms. A token is checked against
// the app secret of the router state's account settings (user/setup.hpp).

#include <optional>
#include <string_view>

#include "user/passport.hpp"
#include "user/setup.hpp"
#include "web/handler.hpp"

namespace user::passport {

enum class AuthError { MissingToken, InvalidToken };

// "Missing token" or "Invalid token".
std::string_view message(AuthError e);
// The "E401" envelope with the message.
web::Response into_response(AuthError e);

struct OptionPassport {
  std::optional<Passport> passport;
};

// The token of a usable bearer header value ("Bearer " and visible ASCII), or nothing.
std::optional<std::string_view> bearer_token(std::optional<std::string_view> header);

// The passport of a bearer token: its check part under `app_secret`, then the session
// cache.
std::variant<Passport, AuthError> resolve_token(std::string_view token,
                                                std::string_view app_secret);

// The passport center over the process's session cache.
PassportCenter passport_center();

}  // namespace user::passport

template <>
struct web::FromRequest<user::passport::Passport> {
  // Leaves the passport in the request's extensions, for the zone check.
  static Extracted<user::passport::Passport> extract(RequestContext& ctx);
};

template <>
struct web::FromRequest<user::passport::OptionPassport> {
  static Extracted<user::passport::OptionPassport> extract(RequestContext& ctx);
};
