#pragma once
// The git remotes that publishing may push to: SSH remotes only.
//
// A remote is outside input (a user's publication settings). Local paths, file:// and
// every other scheme are refused, so that no account can make the server read or write
// repositories on its own disk or speak protocols it does not check.

#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace roro_vor::publish::git {

// The longest remote text accepted.
inline constexpr size_t kMaxRemoteLength = 2048;

// An SSH remote taken apart.
struct SshRemote {
  std::optional<std::string> user;  // none when the remote names no user
  std::string host;                 // without the brackets of an IPv6 address
  int port = 22;
  // The repository path as the remote's git commands take it: absolute for ssh://
  // remotes ("/~user/x" becomes "~user/x"), relative to the login folder for scp-like ones.
  std::string path;
};

// Reads "ssh://[user@]host[:port]/path" or "user@host:path". Refuses, without quoting
// the text (it may hold a password), anything else: other schemes and local paths, a
// password in the user part, an empty host or path, spaces and control characters, and
// texts longer than kMaxRemoteLength.
base::Result<SshRemote> parse_ssh_remote(std::string_view remote);

}  // namespace roro_vor::publish::git
