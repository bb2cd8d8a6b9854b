// The git module (git_module.hpp): the repository work over libgit2, with the SSH
// carrier of git/ssh_transport.cpp under it. Built as note-app-git.so; the server reaches
// it only through the table at the end of this file.
//
// Its functions live in a namespace of their own: a module's calls to its own functions
// would otherwise bind to the binary's facade functions of the same names.

#include <git2.h>
#include <libssh2.h>

#include <memory>
#include <string>
#include <vector>

#include "note-app/publish/git.hpp"
#include "note-app/publish/git/ssh_transport.hpp"
#include "note-app/publish/git_module.hpp"

// What the server's opaque Repository holds.
struct roro_vor::publish::git::RepositoryState {
  git_repository* repo = nullptr;
};

namespace roro_vor::publish::git::libgit2_impl {

namespace {

constexpr const char* kMasterRef = "refs/heads/master";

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

  // The callbacks to hand to libgit2 (copied into its options; they point at state this
  // object keeps, so it must outlive the operation).
  const git_remote_callbacks& callbacks() const;
  // The per-reference results a push reported, in the remote's order.
  const std::vector<RefUpdate>& ref_updates() const;

 private:
  std::unique_ptr<State> state_;
};

struct RemoteCallbacks::State {
  const config::GitParams* params = nullptr;
  int credential_answers = 0;
  int connected_port = 0;
  ssh::TransportSettings transport;
  std::vector<RefUpdate> ref_updates;
  git_remote_callbacks callbacks{};
};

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

RemoteCallbacks::RemoteCallbacks(const config::GitParams& params, NetLimits limits)
    : state_(std::make_unique<State>()) {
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

const git_remote_callbacks& RemoteCallbacks::callbacks() const { return state_->callbacks; }
const std::vector<RefUpdate>& RemoteCallbacks::ref_updates() const { return state_->ref_updates; }

RemoteCallbacks remote_callbacks(const config::GitParams& params, NetLimits limits) {
  return RemoteCallbacks(params, limits);
}

// The server's handle of an open repository; takes `repo` over.
Repository wrap(git_repository* repo) {
  auto state = std::make_unique<RepositoryState>();
  state->repo = repo;
  return Repository(state.release());
}

void close(RepositoryState* state) {
  if (state == nullptr) return;
  if (state->repo != nullptr) git_repository_free(state->repo);
  delete state;
}

base::Result<Repository> pull(const config::GitParams& params, const std::filesystem::path& dir,
                              const NetLimits& limits) {
  // The facade (git.cpp) logged the folder and checked that the remote is an SSH remote.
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
  Repository owner = wrap(raw);
  git_repository* repo = owner->repo;

  git_object* object = nullptr;
  git_reference* reference = nullptr;
  if (git_revparse_ext(&object, &reference, repo, kMasterRef) < 0) {
    return git_failure(std::string("git refs not found:") + kMasterRef);
  }
  Object target(object);
  Reference branch(reference);
  git_checkout_options checkout;
  git_checkout_options_init(&checkout, GIT_CHECKOUT_OPTIONS_VERSION);
  if (git_checkout_tree(repo, target.get(), &checkout) < 0) {
    return git_failure("Failed to checkout");
  }
  int moved = branch ? git_repository_set_head(repo, git_reference_name(branch.get()))
                     : git_repository_set_head_detached(repo, git_object_id(target.get()));
  if (moved < 0) return git_failure("Failed to set HEAD");
  return owner;
}

base::Status push(const config::GitParams& params, Repository owner, const NetLimits& limits) {
  git_repository* repo = owner->repo;
  git_index* raw_index = nullptr;
  if (git_repository_index(&raw_index, repo) < 0) {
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
  if (git_signature_default(&raw_signature, repo) < 0) {
    return git_failure("repos signature failed");
  }
  Signature signature(raw_signature);
  git_reference* raw_head = nullptr;
  if (git_repository_head(&raw_head, repo) < 0) return git_failure("get repos head failed");
  Reference head(raw_head);
  git_object* raw_parent = nullptr;
  if (git_reference_peel(&raw_parent, head.get(), GIT_OBJECT_COMMIT) < 0) {
    return git_failure("get repos head commit faild");
  }
  Object parent(raw_parent);
  git_tree* raw_tree = nullptr;
  if (git_tree_lookup(&raw_tree, repo, &tree_id) < 0) return last_git_error();
  Tree tree(raw_tree);
  git_oid commit_id;
  const git_commit* parents[] = {reinterpret_cast<const git_commit*>(parent.get())};
  std::string message = commit_message(std::chrono::system_clock::now());
  if (git_commit_create(&commit_id, repo, "HEAD", signature.get(), signature.get(), nullptr,
                        message.c_str(), tree.get(), 1, parents) < 0) {
    return last_git_error();
  }

  // Each connection gets callbacks of its own and a remote of its own: a remote keeps
  // its transport, which points at the callbacks it was made with, so the remote must go
  // before its callbacks do.
  auto lookup_origin = [&]() -> base::Result<Remote> {
    git_remote* raw = nullptr;
    if (git_remote_lookup(&raw, repo, "origin") < 0) {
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

}  // namespace
}  // namespace roro_vor::publish::git::libgit2_impl

// The module's entry (base/module.hpp); it runs once, under the loader's lock, so the
// libraries' global set-up is done here.
extern "C" const void* kiv_git_module() {
  namespace git = roro_vor::publish::git;
  git_libgit2_init();
  libssh2_init(0);
  static const git::GitModule module{git::kGitModuleVersion, &git::libgit2_impl::pull,
                                     &git::libgit2_impl::push, &git::libgit2_impl::close};
  return &module;
}
