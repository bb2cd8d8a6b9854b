#include "db/url.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <boost/url/encode.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/rfc/unreserved_chars.hpp>
#include <boost/url/url_view.hpp>
#include <cctype>
#include <optional>
#include <utility>
#include <vector>

#include "base/utf8.hpp"
#include "db/error.hpp"

namespace db {
namespace {

base::Error url_error(std::string_view text) { return error(ErrorKind::Connection, text); }

enum class UriPart { Path, Query };

// Percent-encodes what would end or break a part of an SQLite URI filename or SOCI's
// parameter text: blanks, control characters, quotes, backslashes and "#" anywhere, and
// in the path "%" and "?" too. The query keeps its own "%HH" escapes, "=" and "&".
std::string sqlite_uri_escape(std::string_view text, UriPart part) {
  std::string out;
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    const bool escape = c <= 0x20 || c == 0x7f || c == '"' || c == '\'' || c == '\\' || c == '#' ||
                        (part == UriPart::Path && (c == '%' || c == '?'));
    if (escape) {
      out += fmt::format("%{:02X}", c);
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

base::Result<ConnectTarget> sqlite_target(std::string_view rest) {
  const size_t mark = rest.find('?');
  const std::string_view path = rest.substr(0, mark);
  if (path.empty()) return url_error("the SQLite database URL names no file");
  // An absolute path gets an empty authority ("file:///a"), so a path that starts with
  // "//" is not read as a host name.
  std::string uri = path.front() == '/' ? "file://" : "file:";
  uri += sqlite_uri_escape(path, UriPart::Path);
  std::optional<std::string_view> mode;
  if (mark != std::string_view::npos) {
    const std::string_view query = rest.substr(mark + 1);
    uri += "?" + sqlite_uri_escape(query, UriPart::Query);
    for (size_t start = 0; start <= query.size();) {
      size_t end = query.find('&', start);
      if (end == std::string_view::npos) end = query.size();
      const std::string_view pair = query.substr(start, end - start);
      if (pair.starts_with("mode=")) mode = pair.substr(5);  // the last one counts, as in SQLite
      start = end + 1;
    }
  }
  // The escaped URI holds no blank or quote, so the quoted value is one SOCI parameter.
  ConnectTarget target{Backend::Sqlite, "db=\"" + uri + "\""};
  if (path != ":memory:" && mode != "memory") {
    target.sqlite_file = std::string(path);
    target.sqlite_may_create = !mode || *mode == "rwc";
    target.sqlite_writable = !mode || *mode == "rw" || *mode == "rwc";
    if (target.sqlite_writable) {
      // SQLite takes the last of repeated URI parameters.
      const char* more = mark == std::string_view::npos ? "?" : "&";
      target.sqlite_reader_parameters = "db=\"" + uri + more + "mode=rw&cache=private\"";
    }
  }
  return target;
}

// The parts of a server URL, percent-decoded.
struct ServerUrl {
  std::string host;  // an IPv6 address without its brackets
  std::string port;
  std::string database;
  std::optional<std::string> user;
  std::optional<std::string> password;
  std::vector<std::pair<std::string, std::string>> params;

  bool has_param(std::string_view key) const {
    return std::any_of(params.begin(), params.end(), [&](const auto& p) { return p.first == key; });
  }
};

bool valid_parameter_key(std::string_view key) {
  return !key.empty() && std::all_of(key.begin(), key.end(),
                                     [](unsigned char c) { return std::isalnum(c) || c == '_'; });
}

base::Result<ServerUrl> parse_server_url(std::string_view url) {
  auto parsed = boost::urls::parse_uri(url);
  if (!parsed) return url_error(fmt::format("invalid database URL: {}", parsed.error().message()));
  const boost::urls::url_view& u = *parsed;
  ServerUrl out;
  out.host = u.host_address();
  if (u.has_port()) {
    out.port = u.port();
    if (out.port.empty() || !std::all_of(out.port.begin(), out.port.end(), ::isdigit)) {
      return url_error("invalid database URL: the port is not a number");
    }
  }
  out.database = u.path();
  if (!out.database.empty() && out.database.front() == '/') out.database.erase(0, 1);
  if (out.database.find('/') != std::string::npos) {
    return url_error("invalid database URL: the path names more than a database");
  }
  if (u.has_userinfo()) {
    if (!u.user().empty()) out.user = u.user();
    if (u.has_password()) out.password = u.password();
  }
  for (auto param : u.params()) {
    if (!valid_parameter_key(param.key)) {
      return url_error("invalid database URL: a query parameter name is not a plain word");
    }
    out.params.emplace_back(param.key, param.value);
  }
  return out;
}

// SOCI's MySQL back end reads "key='value'" parameters, a quoted value taking
// backslash escapes.
void append_parameter(std::string& out, std::string_view key, std::string_view value) {
  if (!out.empty()) out.push_back(' ');
  out.append(key).append("='");
  for (char c : value) {
    if (c == '\\' || c == '\'') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('\'');
}

std::string mysql_parameters(const ServerUrl& url) {
  std::string out;
  if (!url.host.empty()) append_parameter(out, "host", url.host);
  if (!url.port.empty()) append_parameter(out, "port", url.port);
  if (!url.database.empty()) append_parameter(out, "db", url.database);
  if (url.user) append_parameter(out, "user", *url.user);
  if (url.password) append_parameter(out, "password", *url.password);
  for (const auto& [key, value] : url.params) append_parameter(out, key, value);
  if (!url.has_param("charset")) append_parameter(out, "charset", "utf8mb4");
  return out;
}

// Every byte but the unreserved ones as %XX.
std::string percent_encode(std::string_view text) {
  return boost::urls::encode(text, boost::urls::unreserved_chars);
}

// libpq gets its URI form with every part percent-encoded. SOCI's PostgreSQL back end
// splits the connection text at blanks into "key=value" tokens and joins them again (to
// take out options of its own), which breaks any quoted value that holds a blank and
// appends "=" to a token without one. The URI is one token without blanks, and its
// query always holds at least one parameter, so it passes through whole.
std::string postgres_parameters(const ServerUrl& url) {
  std::string out = "postgresql://";
  if (url.user || url.password) {
    out += percent_encode(url.user.value_or(""));
    if (url.password) out += ":" + percent_encode(*url.password);
    out += "@";
  }
  if (url.host.find(':') != std::string::npos) {
    out += "[" + url.host + "]";
  } else {
    out += percent_encode(url.host);
  }
  if (!url.port.empty()) out += ":" + url.port;
  out += "/" + percent_encode(url.database);
  std::vector<std::pair<std::string, std::string>> params = url.params;
  // The data layer exchanges UTF-8 text whatever the server's default encoding.
  if (!url.has_param("client_encoding")) params.emplace_back("client_encoding", "UTF8");
  for (size_t i = 0; i < params.size(); ++i) {
    out += (i == 0 ? "?" : "&") + params[i].first + "=" + percent_encode(params[i].second);
  }
  return out;
}

base::Result<ConnectTarget> server_target(Backend backend, std::string_view url) {
  const ServerUrl parts = KIV_TRY(parse_server_url(url));
  return ConnectTarget{
      backend, backend == Backend::Postgres ? postgres_parameters(parts) : mysql_parameters(parts)};
}

}  // namespace

base::Result<ConnectTarget> parse_url(std::string_view url) {
  const size_t colon = url.find("://");
  if (colon == std::string_view::npos || colon == 0) {
    return url_error(
        "invalid database URL: no scheme (expected sqlite://, postgres://, "
        "postgresql:// or mysql://)");
  }
  const std::string scheme = base::ascii_lower(url.substr(0, colon));
  if (scheme == "sqlite") return sqlite_target(url.substr(colon + 3));
  if (scheme == "postgres" || scheme == "postgresql") return server_target(Backend::Postgres, url);
  if (scheme == "mysql") return server_target(Backend::MySql, url);
  const bool plain = std::all_of(scheme.begin(), scheme.end(), [](unsigned char c) {
    return std::isalnum(c) || c == '+' || c == '-' || c == '.';
  });
  return url_error(fmt::format(
      "unsupported database URL scheme {}(expected sqlite, postgres, postgresql or mysql)",
      plain ? "\"" + scheme + "\" " : ""));
}

}  // namespace db
