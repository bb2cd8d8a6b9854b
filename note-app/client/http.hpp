#pragma once
// POST "/api/user/client/anonymous": signs the local front end in as the local client.

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "db/handle.hpp"
#include "kit/response.hpp"
#include "kit/state.hpp"
#include "note-app/client/client.hpp"
#include "user/setup.hpp"

namespace roro_vor::client::http {

namespace client_anonymous_args {
struct Out {
  std::string token;
};
void to_json(nlohmann::json& j, const Out& out);
}  // namespace client_anonymous_args

// Who may call the route: a loopback peer, with a Host that names this machine (a
// loopback name or the configured listen host) and no Origin other than that host. A
// web page elsewhere, or another machine, cannot take a session without credentials.
struct LocalCaller {
  std::string peer_address;             // the connection's remote address
  std::optional<std::string_view> host;  // the Host header
  std::optional<std::string_view> origin;
};
bool is_local_caller(const LocalCaller& caller, std::string_view listen_host);

// The handler's input: the caller as the connection and headers tell it, let in only
// when `is_local_caller` says so for the listen host of the state's local client; other
// callers are refused with "E401" "local client only".
struct Caller {
  LocalCaller caller;
};

// Signs the local client of the router state in, its token signed with the state's app
// secret.
web::asio::awaitable<tpls::response::ApiReply<client_anonymous_args::Out>> client_anonymous(
    Caller caller, db::Handle db, user::setup::SetupConf account, LocalClient local);

}  // namespace roro_vor::client::http

template <>
struct web::FromRequest<roro_vor::client::http::Caller> {
  static Extracted<roro_vor::client::http::Caller> extract(RequestContext& ctx);
};
