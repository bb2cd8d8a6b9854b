#include "note-app/client/http.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cctype>

#include "base/utf8.hpp"

namespace roro_vor::client::http {
namespace {

// "host:port" → "host"; "[::1]:80" → "::1".
std::string_view host_part(std::string_view authority) {
  if (authority.starts_with("[")) {
    size_t close = authority.find(']');
    return close == std::string_view::npos ? authority : authority.substr(1, close - 1);
  }
  size_t colon = authority.rfind(':');
  return colon == std::string_view::npos ? authority : authority.substr(0, colon);
}

// A numeric address in 127.0.0.0/8 or ::1 (also as an IPv4-mapped address). Only the
// canonical literal forms parse: "127.1" or "0x7f.0.0.1" are not addresses here.
bool is_loopback_address(std::string_view text) {
  std::string a(text);
  in_addr v4{};
  if (::inet_pton(AF_INET, a.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (::inet_pton(AF_INET6, a.c_str(), &v6) != 1) return false;
  if (IN6_IS_ADDR_LOOPBACK(&v6)) return true;
  return IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127;
}

// Host names that resolve to this machine whatever DNS says: "localhost" and the names
// below it, which resolvers and browsers keep on the loopback interface. Any other
// name, "127.0.0.1.example" included, is resolved by a DNS server that a web page's
// owner may control, so it never counts as local.
bool is_localhost_name(std::string_view name) {
  if (name == "localhost") return true;
  if (!name.ends_with(".localhost")) return false;
  name.remove_suffix(std::string_view(".localhost").size());
  size_t start = 0;
  while (start <= name.size()) {
    size_t dot = std::min(name.find('.', start), name.size());
    std::string_view label = name.substr(start, dot - start);
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') {
      return false;
    }
    for (char c : label) {
      if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-') return false;
    }
    start = dot + 1;
  }
  return true;
}

// The host of a Host header value: "name", "name:port" or "[v6]:port"; nothing when
// the value has another shape.
std::optional<std::string_view> authority_host(std::string_view authority) {
  std::string_view host = authority, rest;
  if (authority.starts_with("[")) {
    size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = authority.substr(0, close + 1);
    rest = authority.substr(close + 1);
  } else if (size_t colon = authority.find(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    rest = authority.substr(colon);
  }
  if (!rest.empty()) {
    std::string_view port = rest.substr(1);
    if (rest.front() != ':' || port.empty() || port.size() > 5 ||
        !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      return std::nullopt;
    }
  }
  if (host.empty()) return std::nullopt;
  return host;
}

// Whether a Host header value (lower-case) names this machine: an IPv4 loopback
// literal, "[::1]", a localhost name, or the configured listen host.
bool is_local_host(std::string_view authority, std::string_view listen_host) {
  auto host = authority_host(authority);
  if (!host) return false;
  if (host_part(*host) == listen_host) return true;
  if (host->starts_with("[")) {
    std::string literal(host->substr(1, host->size() - 2));
    in6_addr v6{};
    return ::inet_pton(AF_INET6, literal.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
  }
  return is_localhost_name(*host) || is_loopback_address(*host);
}

}  // namespace

namespace client_anonymous_args {
void to_json(nlohmann::json& j, const Out& out) { j = nlohmann::json{{"token", out.token}}; }
}  // namespace client_anonymous_args

bool is_local_caller(const LocalCaller& caller, std::string_view listen_host) {
  if (!is_loopback_address(caller.peer_address)) return false;
  if (!caller.host) return false;
  std::string host = base::ascii_lower(*caller.host);
  if (!is_local_host(host, base::ascii_lower(listen_host))) return false;
  if (caller.origin) {
    std::string origin = base::ascii_lower(*caller.origin);
    size_t scheme = origin.find("://");
    if (scheme == std::string::npos) return false;
    std::string_view authority = std::string_view(origin).substr(scheme + 3);
    authority = authority.substr(0, authority.find('/'));
    if (authority != host) return false;
  }
  return true;
}

web::asio::awaitable<tpls::response::ApiReply<client_anonymous_args::Out>> client_anonymous(
    Caller, db::Handle db, user::setup::SetupConf account, LocalClient local) {
  auto signed_in = co_await db.run(
      [&](db::Executor& ex) { return sign_in_client(ex, local, account.app_secret); });
  user::passport::Passport p = KIV_CO_TRY(std::move(signed_in));
  co_return tpls::response::RespBody<client_anonymous_args::Out>{{std::move(p.token)}};
}

}  // namespace roro_vor::client::http

namespace web {

Extracted<roro_vor::client::http::Caller> FromRequest<roro_vor::client::http::Caller>::extract(
    RequestContext& ctx) {
  using namespace roro_vor::client::http;
  const Request& r = ctx.request();
  Caller caller{{r.peer_address, r.headers.get("Host"), r.headers.get("Origin")}};
  const auto* local = ctx.state() ? ctx.state()->get<roro_vor::client::LocalClient>() : nullptr;
  if (local == nullptr) return make_reply(500, kTextPlainUtf8, "missing application state");
  if (!is_local_caller(caller.caller, host_part(local->conf().listen))) {
    return tpls::response::error_envelope("E401", "local client only");
  }
  return caller;
}

}  // namespace web
