/*
 * Issues session tokens, resolves them back to passports, and builds a passport from a user's row.
 * Sessions pass only through store_, so a token can be restored as long as that store still holds
 * it.
 */
#include "user/passport.hpp"

#include "base/utils.hpp"
#include "user/user.hpp"

namespace user::passport {

base::Result<std::string> PassportCenter::checkin(Passport& passport,
                                                  std::string_view app_secret) {
  std::string token = KIV_TRY(base::utils::new_token(kSessionTokenLength, app_secret));
  // The copy is stored before the new token is set on the passport, so the cached token field is
  // not the session's own; restore fills it from the lookup key.
  store_.update_cache(token, passport);
  passport.token = token;
  return token;
}

base::Result<Passport> PassportCenter::restore(std::string_view token) const {
  Passport p = KIV_TRY(store_.load(token));
  p.token = std::string(token);
  return p;
}

base::Result<Passport> PassportCenter::load(db::Executor& db, std::string_view uid) {
  auto info = KIV_TRY(user::User::fetch_base_info(db, uid));
  if (!info) return base::Error("not found user");
  return Passport{"", std::move(info->id), std::move(info->account), std::move(info->name)};
}

}  // namespace user::passport
