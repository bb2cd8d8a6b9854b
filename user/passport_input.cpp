#include "user/passport_input.hpp"

#include "base/utils.hpp"
#include "tpls/response.hpp"
#include "user/memory_cache.hpp"
#include "user/setup.hpp"

namespace user::passport {

std::string_view message(AuthError e) {
  return e == AuthError::MissingToken ? "Missing token" : "Invalid token";
}

web::Response into_response(AuthError e) {
  return tpls::response::error_envelope("E401", std::string(message(e)));
}

std::optional<std::string_view> bearer_token(std::optional<std::string_view> header) {
  constexpr std::string_view kScheme = "Bearer ";
  if (!header || !header->starts_with(kScheme)) return std::nullopt;
  for (char c : *header) {
    auto b = static_cast<unsigned char>(c);
    if (!((b >= 0x20 && b <= 0x7E) || b == '\t')) return std::nullopt;
  }
  return header->substr(kScheme.size());
}

PassportCenter passport_center() {
  static memory_cache::MemoryCache cache;
  return PassportCenter(cache);
}

std::variant<Passport, AuthError> resolve_token(std::string_view token) {
  if (!base::utils::valid_token(token, setup::CONFIG().app_secret)) {
    return AuthError::InvalidToken;
  }
  auto restored = passport_center().restore(token);
  if (!restored.ok()) return AuthError::InvalidToken;
  return std::move(restored).value();
}

}  // namespace user::passport

namespace web {

using user::passport::AuthError;
using user::passport::OptionPassport;
using user::passport::Passport;

Extracted<Passport> FromRequest<Passport>::extract(RequestContext& ctx) {
  auto token = user::passport::bearer_token(ctx.request().headers.get("Authorization"));
  if (!token) return into_response(AuthError::MissingToken);
  auto resolved = user::passport::resolve_token(*token);
  if (resolved.index() == 1) return into_response(std::get<1>(resolved));
  ctx.extensions().insert(std::get<0>(resolved));
  return std::get<0>(std::move(resolved));
}

Extracted<OptionPassport> FromRequest<OptionPassport>::extract(RequestContext& ctx) {
  auto token = user::passport::bearer_token(ctx.request().headers.get("Authorization"));
  if (!token) return OptionPassport{};
  auto resolved = user::passport::resolve_token(*token);
  if (resolved.index() == 1) return into_response(std::get<1>(resolved));
  return OptionPassport{std::get<0>(std::move(resolved))};
}

}  // namespace web
