#pragma once
// A throwaway SSH git server for tests: Debian's sshd on a free loopback port with a
// host key of its own, an authorized ed25519 client key, bare repositories, and a home
// folder with known_hosts and a git identity for the client side.
//
// sshd runs in the foreground as this process's child (it dies with it) and is stopped
// by the destructor, which also removes every file the rig made. It needs root (sshd
// takes logins as the current user only when it runs as root), /usr/sbin/sshd,
// ssh-keygen and git: `unavailable` says what is missing so that tests can skip.

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kiv_test {

class SshRig {
 public:
  // Why no rig can run here, or nothing when one can.
  static std::optional<std::string> unavailable();

  // Makes the keys, the configuration and the home folder, and starts sshd. Throws
  // std::runtime_error (with sshd's log) when it does not come up.
  SshRig();
  ~SshRig();
  SshRig(const SshRig&) = delete;
  SshRig& operator=(const SshRig&) = delete;

  int port() const { return port_; }
  // The client's home folder: .ssh/known_hosts lists the rig's host key, .gitconfig
  // holds the identity "Kivora Rig <rig@example.invalid>". Point HOME at it.
  const std::filesystem::path& home() const { return home_; }
  // The text of the authorized private key, and of one that sshd does not know.
  const std::string& client_key() const { return client_key_; }
  const std::string& stranger_key() const { return stranger_key_; }
  // The name the client logs in with (the account the tests run as).
  const std::string& user() const { return user_; }

  // What known_hosts says about the rig, which has an ed25519 and an ECDSA host key:
  // the ed25519 key, the ECDSA key, the ed25519 key under a hashed host name, nothing,
  // or a key that is not the rig's.
  enum class KnownHosts { Listed, ListedEcdsa, Hashed, Missing, Different };
  void write_known_hosts(KnownHosts mode);

  // A new bare repository `name` whose branch `branch` (also its HEAD) holds one commit
  // with README.md, the `files` and the symbolic `links` (path to target).
  void bare_repo(const std::string& name, const std::string& branch = "master",
                 const std::map<std::string, std::string>& files = {},
                 const std::map<std::string, std::string>& links = {});
  std::filesystem::path repo_path(const std::string& name) const;
  // "ssh://<user>@127.0.0.1:<port><path of the repository>".
  std::string url(const std::string& name) const;
  // Makes the repository's pre-receive hook refuse every push with `message`.
  void refuse_pushes(const std::string& name, const std::string& message);

  // Runs git with `args` (HOME the rig's home, no system configuration) and returns its
  // standard output; throws when it fails.
  std::string git(const std::vector<std::string>& args) const;
  // What sshd logged so far.
  std::string sshd_log() const;

 private:
  void start_sshd();
  void stop_sshd();

  std::filesystem::path root_;
  std::filesystem::path home_;
  std::string user_;
  std::string client_key_;
  std::string stranger_key_;
  std::string host_key_pub_;
  std::string ecdsa_host_key_pub_;
  std::string other_host_key_pub_;
  int port_ = 0;
  pid_t sshd_ = -1;
};

// Runs `argv` (argv[0] a path or a name found on PATH) with `env` added to this
// process's environment, waits at most `timeout_s` seconds; returns the exit status
// (-1 on a time-out, the process killed) and fills `out` with its standard output and
// `err` (when given) with its standard error; without `err` both go to `out`.
int run_command(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                std::string* out, std::string* err = nullptr, int timeout_s = 60);

}  // namespace kiv_test
