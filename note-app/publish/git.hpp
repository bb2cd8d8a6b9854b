#pragma once
// Git publishing: clone a remote's master branch into a working folder, then stage
// everything, commit and push it back, over SSH with a key held in memory.
//
// These are plain blocking functions: they hold the calling thread for as long as the
// network takes (each connection is bounded by NetLimits), so callers run them on the
// blocking pool. They share no state; one export owns its GitParams, working folder,
// repository and callbacks. The key never leaves memory: it is not written to disk, and
// no log line or error text holds it.

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "note-app/publish/config.hpp"
#include "note-app/publish/git/ssh_transport.hpp"

struct git_repository;
struct git_remote_callbacks;

namespace roro_vor::publish::git {

struct RepositoryFree {
  void operator()(git_repository* repo) const;
};
// An open repository, closed when dropped.
using Repository = std::unique_ptr<git_repository, RepositoryFree>;

// What the remote answered for one reference of a push: `status` empty when it took the
// update, else the remote's reason (as "pre-receive hook declined").
struct RefUpdate {
  std::string ref;
  std::string status;
};

// The remote callbacks of one libgit2 operation (one connection): the credential handler
// (the key of `params` from memory, under the user name of the remote URL, or "parse
// username from url failed"; asked again on the same connection, it refuses), the
// host-key handler (the key must be listed for the host and port in known_hosts; see
// ssh::known_hosts_file), the SSH transport with `limits`, and a record of the push's
// per-reference results. Borrows `params`, which must outlive it.
class RemoteCallbacks {
 public:
  struct State;  // what the callbacks share; defined beside them

  RemoteCallbacks(const config::GitParams& params, NetLimits limits);
  ~RemoteCallbacks();
  RemoteCallbacks(RemoteCallbacks&&) noexcept;
  RemoteCallbacks& operator=(RemoteCallbacks&&) noexcept;

  // The callbacks to hand to libgit2 (copied into its options; they point at state this
  // object keeps, so it must outlive the operation).
  const git_remote_callbacks& callbacks() const;
  // The per-reference results a push reported, in the remote's order.
  const std::vector<RefUpdate>& ref_updates() const;

 private:
  std::unique_ptr<State> state_;
};

RemoteCallbacks remote_callbacks(const config::GitParams& params, NetLimits limits = {});

// Clones `params.git_repos` into `dir`, which must be an empty folder, checks out its
// master branch and points HEAD at it. The remote must be an SSH remote (checked here
// too). Links in the remote's tree are checked out as plain files holding the link's
// text, so that nothing written into the clone later can leave it through a link. Fails
// with "clone git repos failed", "git refs not found:refs/heads/master", "Failed to
// checkout" or "Failed to set HEAD", each over libgit2's error.
base::Result<Repository> pull(const config::GitParams& params, const std::filesystem::path& dir,
                              const NetLimits& limits = {});

// Stages every file of the working folder of `repo`, commits it onto HEAD (even when
// nothing changed) as the git identity of the user that runs the server, with the
// message "kivora publish at " and the local time, and pushes HEAD to the remote's
// refs/heads/master. A push the remote refuses, wholly or for the reference, fails with
// "repos push remote failed" over the remote's reason. Closes `repo`.
base::Status push(const config::GitParams& params, Repository repo, const NetLimits& limits = {});

// "kivora publish at " and the local time as "2026-01-02 03:04:05.123 +08:00" (a
// fraction of 3, 6 or 9 digits only when there is one).
std::string commit_message(std::chrono::system_clock::time_point now);

}  // namespace roro_vor::publish::git
