#pragma once
// Git publishing: clone a remote's master branch into a working folder, then stage
// everything, commit and push it back, over SSH with a key held in memory.
//
// libgit2 and libssh2 are not linked into the server: the repository work is a module of
// its own (git_module.hpp), loaded by the first pull, so that a server that publishes no
// git repository starts without them. When the module cannot be loaded, pull fails with
// "load git module failed" over the loader's reason.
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

#include "base/error.hpp"
#include "note-app/publish/config.hpp"

namespace roro_vor::publish::git {

// The time limits of one connection to a remote.
struct NetLimits {
  std::chrono::milliseconds connect{std::chrono::seconds(15)};  // the TCP connection
  std::chrono::milliseconds step{std::chrono::seconds(30)};     // one SSH step
  std::chrono::milliseconds total{std::chrono::minutes(10)};    // the whole connection
};

// An open repository of the git module, opaque here.
struct RepositoryState;
struct RepositoryClose {
  void operator()(RepositoryState* repo) const;
};
// An open repository, closed when dropped.
using Repository = std::unique_ptr<RepositoryState, RepositoryClose>;

// Clones `params.git_repos` into `dir`, which must be an empty folder, checks out its
// master branch and points HEAD at it. The remote must be an SSH remote (checked here
// too). Links in the remote's tree are checked out as plain files holding the link's
// text, so that nothing written into the clone later can leave it through a link. Fails
// with "clone git repos failed", "git refs not found:refs/heads/master", "Failed to
// checkout" or "Failed to set HEAD", each over libgit2's error, or "load git module
// failed".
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
