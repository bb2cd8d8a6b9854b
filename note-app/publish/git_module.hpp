#pragma once
// The interface between the server and its git module (git_libgit2.cpp and
// git/ssh_transport.cpp, built as note-app-git.so beside the note-app binary, the only
// code that links libgit2 and libssh2): one C symbol that hands out the table of the
// module's functions. Both sides are built together from this tree, so the table may
// carry C++ types; its version guards against a module left over from another build.

#include <filesystem>
#include <string_view>

#include "base/error.hpp"
#include "note-app/publish/config.hpp"
#include "note-app/publish/git.hpp"

namespace roro_vor::publish::git {

inline constexpr int kGitModuleVersion = 1;
// The module's name (base/module.hpp: its file and entry follow from it).
inline constexpr std::string_view kGitModuleName = "git";

// The failure of a clone, on either side.
inline constexpr std::string_view kCloneFailed = "clone git repos failed";

// The functions of git.hpp, as the module does them (its `pull` takes a remote that the
// facade checked); `close` frees what `pull` opened.
struct GitModule {
  int version;
  base::Result<Repository> (*pull)(const config::GitParams& params,
                                   const std::filesystem::path& dir, const NetLimits& limits);
  base::Status (*push)(const config::GitParams& params, Repository repo,
                       const NetLimits& limits);
  void (*close)(RepositoryState* repo);
};

// The table of the module `name` (loaded once), or "load git module failed" over the
// loader's reason.
base::Result<const GitModule*> load_git_module(std::string_view name = kGitModuleName);

}  // namespace roro_vor::publish::git
