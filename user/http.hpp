#pragma once
// The account routes: sign in, read the session, ask whether the caller is signed in.

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "db/handle.hpp"
#include "kit/response.hpp"
#include "kit/state.hpp"
#include "kit/validate.hpp"
#include "user/passport_input.hpp"
#include "user/setup.hpp"

namespace user::http {

struct LoginForm {
  std::string account;
  std::string password;
  static const tpls::validate::Schema<LoginForm>& schema();
};

struct LoginOut {
  std::string token;
  std::string uid;
  std::string account;
  std::optional<std::string> name;  // written as null when absent
};
void to_json(nlohmann::json& j, const LoginOut& out);

struct SessionOut {
  std::string uid;
  std::string account;
  std::optional<std::string> name;  // left out when absent
  static SessionOut new_from(const passport::Passport& p);
};
void to_json(nlohmann::json& j, const SessionOut& out);

struct AuthStatusOut {
  std::string uid;
};
void to_json(nlohmann::json& j, const AuthStatusOut& out);

// POST "/api/user/login".
web::asio::awaitable<tpls::response::ApiReply<LoginOut>> login(
    db::Handle db, setup::SetupConf account, tpls::validate::ValidatedJsonBody<LoginForm> form);
// GET "/api/user/session".
web::asio::awaitable<tpls::response::RespBody<SessionOut>> session(passport::Passport me);
// GET "/api/user/status".
web::asio::awaitable<tpls::response::RespBody<AuthStatusOut>> status(
    passport::OptionPassport me);

// Checks `password` against the account, then checks a session in (`check_in`).
base::Result<passport::Passport> sign_in(db::Executor& db, std::string_view account,
                                         std::string_view password, std::string_view app_secret);
// Loads user `uid` and checks a new session in for it, its token signed with `app_secret`:
// the end of every sign-in, the login route's and the local client's. "not found user"
// when the row is gone.
base::Result<passport::Passport> check_in(db::Executor& db, std::string_view uid,
                                          std::string_view app_secret);

}  // namespace user::http
