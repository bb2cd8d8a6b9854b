/*
 * Serves the account routes and builds their JSON replies. A login body is validated against the
 * form's schema, then sign_in compares the password and hands over to check_in, which loads the
 * passport and opens the session. An error at any step ends the chain and becomes the login reply.
 * The session and status routes touch no database here and only reshape the passport they are
 * given.
 */
#include "user/http.hpp"

#include "user/user.hpp"

namespace user::http {
namespace {

constexpr std::string_view kNameMessage = "请输入正确的用户名";

// The password's length rule: like the account's, without the "value" parameter, so the
// submitted password is never echoed.
std::optional<tpls::validate::FieldError> password_length(const std::string& password) {
  size_t n = tpls::validate::char_count(password);
  // Both bounds are allowed: 3 and 64 characters pass, 2 and 65 fail.
  if (n >= 3 && n <= 64) return std::nullopt;
  tpls::validate::FieldError e;
  e.code = "length";
  e.message = std::string(kNameMessage);
  e.params["min"] = 3;
  e.params["max"] = 64;
  return e;
}

}  // namespace

const tpls::validate::Schema<LoginForm>& LoginForm::schema() {
  using namespace tpls::validate;
  // Built on the first call and shared by later ones; the language makes this initialisation
  // thread-safe.
  static const auto s = Schema<LoginForm>("LoginForm")
                            .field("account", &LoginForm::account,
                                   length(4, 64).with_message(std::string(kNameMessage)))
                            .field("password", &LoginForm::password, check(&password_length));
  return s;
}

void to_json(nlohmann::json& j, const LoginOut& out) {
  j = nlohmann::json{{"token", out.token}, {"uid", out.uid}, {"account", out.account}};
  j["name"] = out.name ? nlohmann::json(*out.name) : nlohmann::json(nullptr);
}

// The token is left out, so only the login reply carries it.
SessionOut SessionOut::new_from(const passport::Passport& p) {
  return SessionOut{p.uid, p.account, p.name};
}

void to_json(nlohmann::json& j, const SessionOut& out) {
  j = nlohmann::json{{"uid", out.uid}, {"account", out.account}};
  if (out.name) j["name"] = *out.name;
}

void to_json(nlohmann::json& j, const AuthStatusOut& out) { j = nlohmann::json{{"uid", out.uid}}; }

base::Result<passport::Passport> sign_in(db::Executor& db, std::string_view account,
                                         std::string_view password, std::string_view app_secret) {
  auto identity = KIV_TRY(user::User::fetch_identity(db, account));
  if (!identity) return base::Error("用户不存在");
  // A wrong password must return here, before check_in opens a session.
  KIV_TRY(identity->valid_indentity(password));
  return check_in(db, identity->id, app_secret);
}

base::Result<passport::Passport> check_in(db::Executor& db, std::string_view uid,
                                          std::string_view app_secret) {
  passport::Passport p = KIV_TRY(passport::PassportCenter::load(db, uid));
  // The check-in has to come before the return, since login reads the token from this passport.
  KIV_TRY(passport::passport_center().checkin(p, app_secret));
  return p;
}

web::asio::awaitable<tpls::response::ApiReply<LoginOut>> login(
    db::Handle db, setup::SetupConf account, tpls::validate::ValidatedJsonBody<LoginForm> form) {
  // Capturing by reference works because `form` and `account` live in the coroutine's frame, which
  // lasts across the co_await.
  auto signed_in = co_await db.run([&](db::Executor& ex) {
    return sign_in(ex, form.value.account, form.value.password, account.app_secret);
  });
  passport::Passport p = KIV_CO_TRY(std::move(signed_in));
  co_return tpls::response::RespBody<LoginOut>{
      LoginOut{p.token, std::move(p.uid), std::move(p.account), std::move(p.name)}};
}

web::asio::awaitable<tpls::response::RespBody<SessionOut>> session(passport::Passport me) {
  co_return tpls::response::RespBody<SessionOut>{SessionOut::new_from(me)};
}

web::asio::awaitable<tpls::response::RespBody<AuthStatusOut>> status(
    passport::OptionPassport me) {
  // A caller without a passport gets the uid "anonymous", not an error.
  co_return tpls::response::RespBody<AuthStatusOut>{
      AuthStatusOut{me.passport ? me.passport->uid : std::string("anonymous")}};
}

}  // namespace user::http
