// The server's side of git publishing: the functions of git.hpp hand the work to the git
// module (git_module.hpp), loaded by the first pull. The commit message needs no library
// and is made here; the module uses it too.

#include "note-app/publish/git.hpp"

#include <fmt/format.h>

#include <ctime>

#include "base/module.hpp"
#include "base/utf8.hpp"
#include "logging/log.hpp"
#include "note-app/publish/git/remote_url.hpp"
#include "note-app/publish/git_module.hpp"

namespace roro_vor::publish::git {
namespace {

constexpr std::string_view kTarget = "roro_vor::publish::git";

}  // namespace

base::Result<const GitModule*> load_git_module(std::string_view name) {
  auto module = base::module::load_table<GitModule>(name, kGitModuleVersion);
  if (!module.ok()) return base::Error("load git module failed").caused_by(module.error());
  return module;
}

void RepositoryClose::operator()(RepositoryState* repo) const {
  if (repo == nullptr) return;
  // Only the module opens repositories, so it is loaded by now.
  auto module = load_git_module();
  if (module.ok()) (*module)->close(repo);
}

base::Result<Repository> pull(const config::GitParams& params, const std::filesystem::path& dir,
                              const NetLimits& limits) {
  std::string shown = dir.string();
  KIV_DEBUG(kTarget, "working dir: {}", base::valid_utf8(shown) ? shown : std::string());
  // Refused before the module is needed, and before anything is contacted.
  if (auto remote = parse_ssh_remote(params.git_repos); !remote.ok()) {
    return base::Error(std::string(kCloneFailed)).caused_by(remote.error());
  }
  const GitModule* module = KIV_TRY(load_git_module());
  return module->pull(params, dir, limits);
}

base::Status push(const config::GitParams& params, Repository repo, const NetLimits& limits) {
  if (!repo) {
    return base::Error("get repos index failed").caused_by(base::Error("no repository"));
  }
  const GitModule* module = KIV_TRY(load_git_module());
  return module->push(params, std::move(repo), limits);
}

std::string commit_message(std::chrono::system_clock::time_point now) {
  auto since = now.time_since_epoch();
  auto secs = std::chrono::floor<std::chrono::seconds>(since);
  auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since - secs).count();
  std::time_t t = static_cast<std::time_t>(secs.count());
  std::tm local{};
  localtime_r(&t, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
  std::string text = std::string("kivora publish at ") + stamp;
  if (nanos % 1'000'000 == 0 && nanos != 0) {
    text += fmt::format(".{:03}", nanos / 1'000'000);
  } else if (nanos % 1'000 == 0 && nanos != 0) {
    text += fmt::format(".{:06}", nanos / 1'000);
  } else if (nanos != 0) {
    text += fmt::format(".{:09}", nanos);
  }
  long offset = local.tm_gmtoff;
  long magnitude = offset < 0 ? -offset : offset;
  return text + fmt::format(" {}{:02}:{:02}", offset < 0 ? '-' : '+', magnitude / 3600,
                            magnitude % 3600 / 60);
}

}  // namespace roro_vor::publish::git
