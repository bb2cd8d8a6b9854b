#include "note-app/publish/git/remote_url.hpp"

#include <charconv>

namespace roro_vor::publish::git {

namespace {

constexpr std::string_view kNotSsh =
    "git repos must be an ssh remote (ssh://[user@]host[:port]/path or user@host:path)";

base::Error refused(std::string_view why) {
  return base::Error(std::string(kNotSsh)).caused_by(base::Error(std::string(why)));
}

bool host_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '-' || c == '_';
}

// A host name or an IPv4 address, or an IPv6 address in brackets (given with them).
base::Result<std::string> read_host(std::string_view host) {
  if (host.empty()) return refused("the remote names no host");
  if (host.front() == '[') {
    if (host.size() < 3 || host.back() != ']') return refused("the remote's host is not valid");
    std::string_view inner = host.substr(1, host.size() - 2);
    for (char c : inner) {
      bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
      if (!hex && c != ':' && c != '.') return refused("the remote's host is not valid");
    }
    return std::string(inner);
  }
  if (host.front() == '-' || host.front() == '.') return refused("the remote's host is not valid");
  for (char c : host) {
    if (!host_char(c)) return refused("the remote's host is not valid");
  }
  return std::string(host);
}

base::Result<std::optional<std::string>> read_user(std::string_view user) {
  if (user.find(':') != std::string_view::npos) {
    return refused("the remote must not carry a password");
  }
  if (user.empty()) return std::optional<std::string>();
  return std::optional<std::string>(std::string(user));
}

base::Result<SshRemote> read_ssh_url(std::string_view rest) {
  size_t slash = rest.find('/');
  if (slash == std::string_view::npos) return refused("the remote names no repository path");
  std::string_view authority = rest.substr(0, slash);
  std::string_view path = rest.substr(slash);
  SshRemote out;
  if (size_t at = authority.rfind('@'); at != std::string_view::npos) {
    out.user = KIV_TRY(read_user(authority.substr(0, at)));
    authority.remove_prefix(at + 1);
  }
  std::string_view host = authority;
  // A port follows the last ":" outside the brackets of an IPv6 address.
  size_t colon = authority.rfind(':');
  if (colon != std::string_view::npos &&
      (authority.front() != '[' || colon > authority.rfind(']'))) {
    std::string_view digits = authority.substr(colon + 1);
    host = authority.substr(0, colon);
    int port = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
    if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size() || port < 1 ||
        port > 65535) {
      return refused("the remote's port is not valid");
    }
    out.port = port;
  }
  out.host = KIV_TRY(read_host(host));
  if (path.size() < 2) return refused("the remote names no repository path");
  if (path.starts_with("/~")) path.remove_prefix(1);
  out.path = std::string(path);
  return out;
}

// "user@host:path": a ":" with no "/" before it, and a user before the host.
base::Result<SshRemote> read_scp_like(std::string_view remote) {
  size_t colon = remote.find(':');
  size_t slash = remote.find('/');
  if (colon == std::string_view::npos || (slash != std::string_view::npos && slash < colon)) {
    return refused("local paths are not remotes");
  }
  std::string_view authority = remote.substr(0, colon);
  size_t at = authority.rfind('@');
  if (at == std::string_view::npos || at == 0) {
    return refused("a remote of the form host:path must name its user (user@host:path)");
  }
  SshRemote out;
  out.user = KIV_TRY(read_user(authority.substr(0, at)));
  out.host = KIV_TRY(read_host(authority.substr(at + 1)));
  std::string_view path = remote.substr(colon + 1);
  if (path.empty()) return refused("the remote names no repository path");
  out.path = std::string(path);
  return out;
}

}  // namespace

base::Result<SshRemote> parse_ssh_remote(std::string_view remote) {
  if (remote.size() > kMaxRemoteLength) return refused("the remote is too long");
  for (char c : remote) {
    auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte == 0x7f) {
      return refused("the remote holds a space or a control character");
    }
  }
  constexpr std::string_view kScheme = "ssh://";
  if (remote.size() >= kScheme.size()) {
    std::string lowered;
    for (char c : remote.substr(0, kScheme.size())) {
      lowered += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    }
    if (lowered == kScheme) return read_ssh_url(remote.substr(kScheme.size()));
  }
  if (remote.find("://") != std::string_view::npos) return refused("only ssh:// remotes are taken");
  return read_scp_like(remote);
}

}  // namespace roro_vor::publish::git
