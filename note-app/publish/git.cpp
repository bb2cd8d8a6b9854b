#include "note-app/publish/git.hpp"

#include <fmt/format.h>
#include <git2.h>
#include <libssh2.h>

#include <ctime>
#include <mutex>

#include "base/utf8.hpp"
#include "logging/log.hpp"
#include "note-app/publish/git/remote_url.hpp"

namespace roro_vor::publish::git {

namespace {

constexpr std::string_view kTarget = "roro_vor::publish::git";
constexpr const char* kMasterRef = "refs/heads/master";

void ensure_libraries() {
  static std::once_flag once;
  std::call_once(once, [] {
    git_libgit2_init();
    libssh2_init(0);
  });
}

// libgit2's error alone, for the steps that carry no context text.
base::Error last_git_error() {
  const ::git_error* e = git_error_last();
  return base::Error(e != nullptr && e->message != nullptr ? ssh::printable(e->message, 1000)
                                                           : "unknown git error");
}

// `context` over libgit2's error of the last failed call on this thread.
base::Error git_failure(std::string context) {
  return base::Error(std::move(context)).caused_by(last_git_error());
}

template <class T, void (*Free)(T*)>
struct Freer {
  void operator()(T* p) const {
    if (p != nullptr) Free(p);
  }
};
template <class T, void (*Free)(T*)>
using Owned = std::unique_ptr<T, Freer<T, Free>>;

using Object = Owned<git_object, git_object_free>;
using Reference = Owned<git_reference, git_reference_free>;
using Index = Owned<git_index, git_index_free>;
using Signature = Owned<git_signature, git_signature_free>;
using Tree = Owned<git_tree, git_tree_free>;
using Remote = Owned<git_remote, git_remote_free>;

// Creates the clone's repository with symbolic links turned off before anything is
// checked out: the remote's tree is outside input, and a link in it (say "site" to
// "/etc") would lead the files the export writes out of the clone.
int init_without_links(git_repository** out, const char* path, int bare, void*) {
  if (int rc = git_repository_init(out, path, static_cast<unsigned>(bare)); rc < 0) return rc;
  git_config* config = nullptr;
  if (int rc = git_repository_config(&config, *out); rc < 0) return rc;
  int rc = git_config_set_bool(config, "core.symlinks", 0);
  git_config_free(config);
  return rc;
}

}  // namespace

void RepositoryFree::operator()(git_repository* repo) const {
  if (repo != nullptr) git_repository_free(repo);
}

struct RemoteCallbacks::State {
  const config::GitParams* params = nullptr;
  int credential_answers = 0;
  int connected_port = 0;
  ssh::TransportSettings transport;
  std::vector<RefUpdate> ref_updates;
  git_remote_callbacks callbacks{};
};

namespace {

int answer_credentials(git_credential** out, const char*, const char* user, unsigned int,
                       void* payload) {
  auto* state = static_cast<RemoteCallbacks::State*>(payload);
  if (user == nullptr || *user == '\0') {
    git_error_set_str(GIT_ERROR_SSH, "parse username from url failed");
    return GIT_EUSER;
  }
  // Asked again on one connection means the remote refused the key: offering it once
  // more would only loop.
  if (state->credential_answers++ > 0) {
    git_error_set_str(GIT_ERROR_SSH, "ssh authentication failed: the remote refused the key");
    return GIT_EAUTH;
  }
  return git_credential_ssh_key_memory_new(out, user, nullptr, state->params->git_key.c_str(),
                                           nullptr);
}

int check_host_key(git_cert* cert, int, const char* host, void* payload) {
  auto* state = static_cast<RemoteCallbacks::State*>(payload);
  auto refuse = [](const std::string& why) {
    git_error_set_str(GIT_ERROR_SSH, why.c_str());
    return GIT_ECERTIFICATE;
  };
  if (cert == nullptr || cert->cert_type != GIT_CERT_HOSTKEY_LIBSSH2) {
    return refuse("ssh: the remote offered no ssh host key");
  }
  const auto* key = reinterpret_cast<const git_cert_hostkey*>(cert);
  if ((key->type & GIT_CERT_SSH_RAW) == 0 || key->hostkey == nullptr) {
    return refuse("ssh: the remote's host key cannot be checked");
  }
  if (host == nullptr || state->connected_port == 0) {
    return refuse("ssh: the remote's host key cannot be checked");
  }
  std::string shown = ssh::printable(host);
  auto found = ssh::check_known_host(host, state->connected_port,
                                     std::string_view(key->hostkey, key->hostkey_len),
                                     static_cast<int>(key->raw_type));
  if (!found.ok()) return refuse(found.error().one_line());
  switch (*found) {
    case ssh::KnownHost::Match:
      return 0;
    case ssh::KnownHost::Mismatch:
      return refuse("ssh: the host key of " + shown + " differs from the one in " +
                    ssh::known_hosts_file());
    case ssh::KnownHost::NotListed:
      break;
  }
  return refuse("ssh: the host " + shown + " is not in " + ssh::known_hosts_file());
}

int record_ref_update(const char* ref, const char* status, void* payload) {
  auto* state = static_cast<RemoteCallbacks::State*>(payload);
  state->ref_updates.push_back(RefUpdate{ref == nullptr ? "" : ssh::printable(ref),
                                         status == nullptr ? "" : ssh::printable(status)});
  return 0;
}

}  // namespace

RemoteCallbacks::RemoteCallbacks(const config::GitParams& params, NetLimits limits)
    : state_(std::make_unique<State>()) {
  ensure_libraries();
  state_->params = &params;
  state_->transport.limits = limits;
  state_->transport.credential_answers = &state_->credential_answers;
  state_->transport.connected_port = &state_->connected_port;
  git_remote_init_callbacks(&state_->callbacks, GIT_REMOTE_CALLBACKS_VERSION);
  state_->callbacks.credentials = answer_credentials;
  state_->callbacks.certificate_check = check_host_key;
  state_->callbacks.push_update_reference = record_ref_update;
  state_->callbacks.transport = [](git_transport** out, git_remote* owner, void* payload) {
    return ssh::make_transport(out, owner, &static_cast<State*>(payload)->transport);
  };
  state_->callbacks.payload = state_.get();
}

RemoteCallbacks::~RemoteCallbacks() = default;
RemoteCallbacks::RemoteCallbacks(RemoteCallbacks&&) noexcept = default;
RemoteCallbacks& RemoteCallbacks::operator=(RemoteCallbacks&&) noexcept = default;

const git_remote_callbacks& RemoteCallbacks::callbacks() const { return state_->callbacks; }
const std::vector<RefUpdate>& RemoteCallbacks::ref_updates() const { return state_->ref_updates; }

RemoteCallbacks remote_callbacks(const config::GitParams& params, NetLimits limits) {
  return RemoteCallbacks(params, limits);
}

base::Result<Repository> pull(const config::GitParams& params, const std::filesystem::path& dir,
                              const NetLimits& limits) {
  std::string shown = dir.string();
  KIV_DEBUG(kTarget, "working dir: {}", base::valid_utf8(shown) ? shown : std::string());
  ensure_libraries();
  constexpr std::string_view kCloneFailed = "clone git repos failed";
  if (auto remote = parse_ssh_remote(params.git_repos); !remote.ok()) {
    return base::Error(std::string(kCloneFailed)).caused_by(remote.error());
  }

  RemoteCallbacks callbacks = remote_callbacks(params, limits);
  git_clone_options options;
  git_clone_options_init(&options, GIT_CLONE_OPTIONS_VERSION);
  options.fetch_opts.callbacks = callbacks.callbacks();
  // Never the shortcut that copies a repository of this machine's disk.
  options.local = GIT_CLONE_NO_LOCAL;
  options.repository_cb = init_without_links;
  git_repository* raw = nullptr;
  if (git_clone(&raw, params.git_repos.c_str(), dir.c_str(), &options) < 0) {
    return git_failure(std::string(kCloneFailed));
  }
  Repository repo(raw);

  git_object* object = nullptr;
  git_reference* reference = nullptr;
  if (git_revparse_ext(&object, &reference, repo.get(), kMasterRef) < 0) {
    return git_failure(std::string("git refs not found:") + kMasterRef);
  }
  Object target(object);
  Reference branch(reference);
  git_checkout_options checkout;
  git_checkout_options_init(&checkout, GIT_CHECKOUT_OPTIONS_VERSION);
  if (git_checkout_tree(repo.get(), target.get(), &checkout) < 0) {
    return git_failure("Failed to checkout");
  }
  int moved = branch ? git_repository_set_head(repo.get(), git_reference_name(branch.get()))
                     : git_repository_set_head_detached(repo.get(), git_object_id(target.get()));
  if (moved < 0) return git_failure("Failed to set HEAD");
  return repo;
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

base::Status push(const config::GitParams& params, Repository repo, const NetLimits& limits) {
  ensure_libraries();
  git_index* raw_index = nullptr;
  if (git_repository_index(&raw_index, repo.get()) < 0) {
    return git_failure("get repos index failed");
  }
  Index index(raw_index);
  char everything[] = ".";
  char* pathspec[] = {everything};
  git_strarray paths{pathspec, 1};
  if (git_index_add_all(index.get(), &paths, GIT_INDEX_ADD_DEFAULT, nullptr, nullptr) < 0) {
    return git_failure("repos add file failed");
  }
  if (git_index_write(index.get()) < 0) return git_failure("repos write index failed");
  git_oid tree_id;
  if (git_index_write_tree(&tree_id, index.get()) < 0) {
    return git_failure("repos write index tree failed");
  }
  git_signature* raw_signature = nullptr;
  if (git_signature_default(&raw_signature, repo.get()) < 0) {
    return git_failure("repos signature failed");
  }
  Signature signature(raw_signature);
  git_reference* raw_head = nullptr;
  if (git_repository_head(&raw_head, repo.get()) < 0) return git_failure("get repos head failed");
  Reference head(raw_head);
  git_object* raw_parent = nullptr;
  if (git_reference_peel(&raw_parent, head.get(), GIT_OBJECT_COMMIT) < 0) {
    return git_failure("get repos head commit faild");
  }
  Object parent(raw_parent);
  git_tree* raw_tree = nullptr;
  if (git_tree_lookup(&raw_tree, repo.get(), &tree_id) < 0) return last_git_error();
  Tree tree(raw_tree);
  git_oid commit_id;
  const git_commit* parents[] = {reinterpret_cast<const git_commit*>(parent.get())};
  std::string message = commit_message(std::chrono::system_clock::now());
  if (git_commit_create(&commit_id, repo.get(), "HEAD", signature.get(), signature.get(), nullptr,
                        message.c_str(), tree.get(), 1, parents) < 0) {
    return last_git_error();
  }

  // Each connection gets callbacks of its own and a remote of its own: a remote keeps
  // its transport, which points at the callbacks it was made with, so the remote must go
  // before its callbacks do.
  auto lookup_origin = [&]() -> base::Result<Remote> {
    git_remote* raw = nullptr;
    if (git_remote_lookup(&raw, repo.get(), "origin") < 0) {
      return git_failure("repos find remote origin failed");
    }
    return Remote(raw);
  };
  {
    // A remote that cannot be reached or refuses the key is told apart from a refused
    // push by trying the connection first.
    RemoteCallbacks callbacks = remote_callbacks(params, limits);
    Remote remote = KIV_TRY(lookup_origin());
    if (git_remote_connect(remote.get(), GIT_DIRECTION_PUSH, &callbacks.callbacks(), nullptr,
                           nullptr) < 0) {
      return git_failure("repos connect remote push failed");
    }
    git_remote_disconnect(remote.get());
  }

  constexpr std::string_view kPushFailed = "repos push remote failed";
  RemoteCallbacks callbacks = remote_callbacks(params, limits);
  Remote remote = KIV_TRY(lookup_origin());
  git_push_options options;
  git_push_options_init(&options, GIT_PUSH_OPTIONS_VERSION);
  options.callbacks = callbacks.callbacks();
  char refspec_text[] = "HEAD:refs/heads/master";
  char* refspec[] = {refspec_text};
  git_strarray refspecs{refspec, 1};
  if (git_remote_push(remote.get(), &refspecs, &options) < 0) {
    return git_failure(std::string(kPushFailed));
  }
  // The push itself succeeds even when the remote turns the reference down (a hook, a
  // protected branch): its verdict comes per reference.
  bool master_taken = false;
  for (const RefUpdate& update : callbacks.ref_updates()) {
    if (!update.status.empty()) {
      return base::Error(std::string(kPushFailed))
          .caused_by(base::Error("the remote refused " + update.ref + ": " + update.status));
    }
    if (update.ref == kMasterRef) master_taken = true;
  }
  if (!master_taken) {
    return base::Error(std::string(kPushFailed))
        .caused_by(
            base::Error(std::string("the remote did not report the update of ") + kMasterRef));
  }
  return {};
}

}  // namespace roro_vor::publish::git
