#pragma once
// The SSH carrier of the git smart protocol, over libssh2, with time limits.
//
// libgit2's own SSH transport has no time limits: a remote that accepts the connection
// and then says nothing holds the caller forever. This one connects with a time limit,
// gives every SSH step (handshake, authentication, each read and write) a time limit,
// and ends a connection that lasts longer than its total limit. It speaks SSH only, so
// that whatever URL reaches it, nothing but an SSH remote is contacted.
//
// The host key and the credentials are decided by the remote callbacks of the operation
// (git_libgit2.cpp): the host key goes to its certificate check (which must answer 0;
// having no check refuses the host), the credentials come from its credential handler (a
// key in memory). A refused key is asked for again at most once per connection.
//
// Part of the git module (git_module.hpp): only the module's code includes this.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "note-app/publish/git.hpp"

struct git_transport;
struct git_remote;

namespace roro_vor::publish::git {
namespace ssh {

// What the transport of one operation shares with its remote callbacks; owned by them.
struct TransportSettings {
  NetLimits limits;
  // Set to 0 when a connection starts: the credential handler counts its answers per
  // connection.
  int* credential_answers = nullptr;
  // Set to the remote's port when a connection starts: the host-key check is told the
  // host alone, and the URL libgit2 connects to may differ from the configured one (its
  // "url.*.insteadOf" rewriting).
  int* connected_port = nullptr;
};

// A git_transport_cb: a smart transport over SSH. `payload` is a TransportSettings
// that outlives the transport.
int make_transport(git_transport** out, git_remote* owner, void* payload);

// How a host key compares with the known hosts of the user that runs the server.
enum class KnownHost { Match, Mismatch, NotListed };

// The known-hosts file: $HOME/.ssh/known_hosts, the home folder of the account when
// HOME is not set.
std::string known_hosts_file();

// Checks the raw host key `key` of type `key_type` (libssh2's LIBSSH2_HOSTKEY_TYPE_*,
// the same numbers as libgit2's raw host-key types) for `host` and `port` against the
// known-hosts file. A missing file lists nothing. Fails when the file cannot be read.
base::Result<KnownHost> check_known_host(const std::string& host, int port, std::string_view key,
                                         int key_type);

// Outside text (a remote's messages) fit for an error line: control characters become
// "?", and it is cut after `max` bytes.
std::string printable(std::string_view text, size_t max = 200);

}  // namespace ssh
}  // namespace roro_vor::publish::git
