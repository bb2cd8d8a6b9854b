/*
 * Turns the Authorization header into the signed-in user for a handler. Both extract methods go
 * through bearer_passport, which reads the token, fetches the app secret from the settings input
 * and has resolve_token check the token and find its session. No usable token comes back as an
 * empty optional, which the required form refuses and the optional form accepts; a refusal is
 * passed on by both.
 */
#include "user/passport_input.hpp"

#include "base/utils.hpp"
#include "kit/response.hpp"
#include "user/memory_cache.hpp"

namespace user::passport {

std::string_view message(AuthError e) {
  return e == AuthError::MissingToken ? "Missing token" : "Invalid token";
}

web::Response into_response(AuthError e) {
  return tpls::response::error_envelope("E401", std::string(message(e)));
}

std::optional<std::string_view> bearer_token(std::optional<std::string_view> header) {
  constexpr std::string_view kScheme = "Bearer ";
  // The prefix must match exactly, so "bearer abc" counts as no token rather than an invalid one.
  if (!header || !header->starts_with(kScheme)) return std::nullopt;
  for (char c : *header) {
    auto b = static_cast<unsigned char>(c);
    // A single byte outside tab and 0x20 to 0x7E makes the whole header unusable, again as if no
    // token had been sent.
    if (!((b >= 0x20 && b <= 0x7E) || b == '\t')) return std::nullopt;
  }
  // The result is a view into the header's text and must not outlive it. A bare "Bearer " yields
  // an empty token, which still goes on to the token check.
  return header->substr(kScheme.size());
}

PassportCenter passport_center() {
  // PassportCenter keeps only a reference to its store, so the cache is static to outlive every
  // center returned here.
  static memory_cache::MemoryCache cache;
  return PassportCenter(cache);
}

std::variant<Passport, AuthError> resolve_token(std::string_view token,
                                                std::string_view app_secret) {
  // A token that fails its check never reaches the session cache. Both failures give the same
  // error, so the reply does not tell which one occurred.
  if (!base::utils::valid_token(token, app_secret)) {
    return AuthError::InvalidToken;
  }
  auto restored = passport_center().restore(token);
  if (!restored.ok()) return AuthError::InvalidToken;
  return std::move(restored).value();
}

}  // namespace user::passport

namespace web {
namespace {

using user::passport::AuthError;
using user::passport::OptionPassport;
using user::passport::Passport;

// The passport of the request's bearer token, or its refusal; nothing without a token.
std::optional<Extracted<Passport>> bearer_passport(RequestContext& ctx) {
  auto token = user::passport::bearer_token(ctx.request().headers.get("Authorization"));
  if (!token) return std::nullopt;
  // The settings are read only once a token is present, so a request without one works even when
  // the state has no settings. Index 1 is the settings input's own refusal.
  auto account = FromRequest<user::setup::SetupConf>::extract(ctx);
  if (account.index() == 1) return std::get<1>(std::move(account));
  auto resolved = user::passport::resolve_token(*token, std::get<0>(account).app_secret);
  if (resolved.index() == 1) return into_response(std::get<1>(resolved));
  return std::get<0>(std::move(resolved));
}

}  // namespace

Extracted<Passport> FromRequest<Passport>::extract(RequestContext& ctx) {
  auto passport = bearer_passport(ctx);
  if (!passport) return into_response(AuthError::MissingToken);
  // Inserts a copy, because the passport itself is still returned below.
  if (passport->index() == 0) ctx.extensions().insert(std::get<0>(*passport));
  return std::move(*passport);
}

Extracted<OptionPassport> FromRequest<OptionPassport>::extract(RequestContext& ctx) {
  auto passport = bearer_passport(ctx);
  if (!passport) return OptionPassport{};
  if (passport->index() == 1) return std::get<1>(std::move(*passport));
  return OptionPassport{std::get<0>(std::move(*passport))};
}

}  // namespace web
