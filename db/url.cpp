#include "db/url.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>
#include <cctype>

#include "db/error.hpp"

namespace db {
namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

base::Error url_error(std::string_view text) { return error(ErrorKind::Connection, text); }

// Percent-encodes the bytes that would end or break an SQLite URI filename or SOCI's
// parameter text: "%", "?", "#", quotes, blanks and control characters.
std::string sqlite_uri_escape(std::string_view text, bool keep_query_marks) {
  std::string out;
  for (unsigned char c : text) {
    const bool special = c == '%' || c == '#' || c == '"' || c == '\'' || c == '\\' || c <= 0x20 ||
                         c == 0x7f || (!keep_query_marks && c == '?');
    if (special && !(keep_query_marks && c == '%')) {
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
  uri += sqlite_uri_escape(path, false);
  if (mark != std::string_view::npos) {
    // The query keeps its own "%HH" escapes, "=" and "&"; SQLite decodes them.
    uri += "?" + sqlite_uri_escape(rest.substr(mark + 1), true);
  }
  // The escaped URI holds no blank or quote, so the quoted value is one SOCI parameter.
  return ConnectTarget{Backend::Sqlite, "db=\"" + uri + "\""};
}

// One "key='value'" parameter for libpq or SOCI's MySQL back end: both read a quoted
// value with backslash escapes. "=" is escaped too, because SOCI's PostgreSQL back end
// looks for "singlerow(s)=" anywhere in the text and would cut it out of a password.
void append_parameter(std::string& out, std::string_view key, std::string_view value) {
  if (!out.empty()) out.push_back(' ');
  out.append(key).append("='");
  for (char c : value) {
    if (c == '\\' || c == '\'' || c == '=') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('\'');
}

bool valid_parameter_key(std::string_view key) {
  return !key.empty() && std::all_of(key.begin(), key.end(),
                                     [](unsigned char c) { return std::isalnum(c) || c == '_'; });
}

base::Result<ConnectTarget> server_target(Backend backend, std::string_view url) {
  auto parsed = boost::urls::parse_uri(url);
  if (!parsed) return url_error(fmt::format("invalid database URL: {}", parsed.error().message()));
  const boost::urls::url_view& u = *parsed;

  std::string parameters;
  if (!u.host_address().empty()) append_parameter(parameters, "host", u.host_address());
  if (u.has_port()) {
    const std::string_view port = u.port();
    if (port.empty() || !std::all_of(port.begin(), port.end(), ::isdigit)) {
      return url_error("invalid database URL: the port is not a number");
    }
    append_parameter(parameters, "port", port);
  }
  std::string database = u.path();
  if (!database.empty() && database.front() == '/') database.erase(0, 1);
  if (database.find('/') != std::string::npos) {
    return url_error("invalid database URL: the path names more than a database");
  }
  if (!database.empty()) {
    append_parameter(parameters, backend == Backend::Postgres ? "dbname" : "db", database);
  }
  if (u.has_userinfo()) {
    if (!u.user().empty()) append_parameter(parameters, "user", u.user());
    if (u.has_password()) append_parameter(parameters, "password", u.password());
  }
  bool has_charset = false;
  for (auto param : u.params()) {
    if (!valid_parameter_key(param.key)) {
      return url_error("invalid database URL: a query parameter name is not a plain word");
    }
    has_charset = has_charset || param.key == "charset";
    append_parameter(parameters, param.key, param.value);
  }
  if (backend == Backend::MySql && !has_charset) append_parameter(parameters, "charset", "utf8mb4");
  return ConnectTarget{backend, std::move(parameters)};
}

}  // namespace

base::Result<ConnectTarget> parse_url(std::string_view url) {
  const size_t colon = url.find("://");
  if (colon == std::string_view::npos || colon == 0) {
    return url_error(
        "invalid database URL: no scheme (expected sqlite://, postgres://, "
        "postgresql:// or mysql://)");
  }
  const std::string scheme = lower(url.substr(0, colon));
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
