#include "note-app/client/http.hpp"

#include <cctype>

#include "note-app/client/client.hpp"
#include "note-app/configs.hpp"
#include "user/http.hpp"
#include "web/runtime.hpp"

namespace roro_vor::client::http {
namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// "host:port" → "host"; "[::1]:80" → "::1".
std::string_view host_part(std::string_view authority) {
  if (authority.starts_with("[")) {
    size_t close = authority.find(']');
    return close == std::string_view::npos ? authority : authority.substr(1, close - 1);
  }
  size_t colon = authority.rfind(':');
  return colon == std::string_view::npos ? authority : authority.substr(0, colon);
}

bool is_loopback_address(std::string_view a) {
  if (a.starts_with("::ffff:")) a.remove_prefix(7);
  return a.starts_with("127.") || a == "::1";
}

bool is_loopback_name(std::string_view host) {
  std::string h = lower(host);
  return h == "localhost" || h.ends_with(".localhost") || is_loopback_address(h);
}

}  // namespace

namespace client_anonymous_args {
void to_json(nlohmann::json& j, const Out& out) { j = nlohmann::json{{"token", out.token}}; }
}  // namespace client_anonymous_args

bool is_local_caller(const LocalCaller& caller, std::string_view listen_host) {
  if (!is_loopback_address(caller.peer_address)) return false;
  if (!caller.host) return false;
  std::string host = lower(*caller.host);
  std::string_view name = host_part(host);
  if (!is_loopback_name(name) && name != lower(listen_host)) return false;
  if (caller.origin) {
    std::string origin = lower(*caller.origin);
    size_t scheme = origin.find("://");
    if (scheme == std::string::npos) return false;
    std::string_view authority = std::string_view(origin).substr(scheme + 3);
    authority = authority.substr(0, authority.find('/'));
    if (authority != host) return false;
  }
  return true;
}

web::asio::awaitable<web::Response> client_anonymous(Caller caller, db::Database db) {
  const auto& config = CONFIG();
  std::string listen_host(config.ok() ? host_part(config->listen) : "");
  if (!is_local_caller(caller.caller, listen_host)) {
    co_return tpls::response::error_envelope("E401", "local client only");
  }
  auto signed_in = co_await web::spawn_blocking([&]() -> base::Result<user::passport::Passport> {
    KIV_TRY(install_client_user(db));
    std::string password = KIV_TRY(local_client_password());
    return user::http::sign_in(db, kClientAccount, password);
  });
  if (!signed_in.ok()) {
    co_return into_response(tpls::response::JsonError(std::move(signed_in).error()));
  }
  co_return into_response(tpls::response::RespBody<client_anonymous_args::Out>{{signed_in->token}});
}

}  // namespace roro_vor::client::http

namespace web {

Extracted<roro_vor::client::http::Caller> FromRequest<roro_vor::client::http::Caller>::extract(
    RequestContext& ctx) {
  const Request& r = ctx.request();
  return roro_vor::client::http::Caller{
      {r.peer_address, r.headers.get("Host"), r.headers.get("Origin")}};
}

}  // namespace web
