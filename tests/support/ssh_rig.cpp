/*
 * Runs a throwaway OpenSSH server on loopback with its own keys, home folder and git repositories,
 * all under one temporary root. Construction generates the keys, starts sshd and then writes
 * known_hosts, which needs the port chosen at start. Tests seed bare repositories through local
 * git commands and reach them over ssh URLs, varying the known_hosts content to get matching,
 * wrong or absent host keys. External tools go through one helper that captures output and
 * enforces a time limit; sshd is forked separately because it must keep running until teardown.
 */
#include "tests/support/ssh_rig.hpp"

#include "tests/support/app_process.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace kiv_test {

namespace fs = std::filesystem;

namespace {

// An absolute path, which sshd demands of its own argv[0] because it re-executes itself.
constexpr const char* kSshd = "/usr/sbin/sshd";

// Parent folders are created as needed, and `none` means the permissions are left alone. The
// stream is a temporary, so the text is flushed and closed before the permissions change.
void write_file(const fs::path& path, const std::string& text, fs::perms perms = fs::perms::none) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  if (perms != fs::perms::none) fs::permissions(path, perms);
}

bool on_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path == nullptr ? "/usr/bin:/bin" : path);
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    if (!dir.empty() && ::access((fs::path(dir) / name).c_str(), X_OK) == 0) return true;
  }
  return false;
}

// Binds port 0 so the system picks a port, then gives it up. Another process may take it before
// sshd binds, which is why start_sshd makes several attempts.
int free_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    ::close(fd);
    throw std::runtime_error("no free port");
  }
  ::close(fd);
  return ntohs(addr.sin_port);
}

bool accepts(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

// Returns the private key's text; ssh-keygen puts the public half beside it as `file` plus ".pub".
std::string keygen(const fs::path& file, const std::string& type = "ed25519") {
  std::string out;
  if (run_command({"ssh-keygen", "-q", "-t", type, "-N", "", "-C", "kiv-rig", "-f", file.string()},
                  {}, &out) != 0) {
    throw std::runtime_error("ssh-keygen failed: " + out);
  }
  return read_file(file);
}

}  // namespace

// Output goes to temporary files rather than pipes, so a command that prints a lot cannot block on
// a full pipe while this function only polls for its exit.
int run_command(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                std::string* out, std::string* err, int timeout_s) {
  char tmpl[] = "/tmp/kiv-rig-out.XXXXXX";
  char err_tmpl[] = "/tmp/kiv-rig-err.XXXXXX";
  int out_fd = ::mkstemp(tmpl);
  if (out_fd < 0) throw std::runtime_error("mkstemp failed");
  // Without `err` both streams share one file, so `out` also receives the error text. keygen
  // relies on this for its exception message.
  int err_fd = err != nullptr ? ::mkstemp(err_tmpl) : out_fd;
  if (err_fd < 0) throw std::runtime_error("mkstemp failed");
  std::vector<std::string> env_text;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry = *e;
    std::string name = entry.substr(0, entry.find('='));
    // Inherited variables that `env` overrides are left out, so no name appears twice in the
    // child's environment.
    if (env.count(name) == 0) env_text.push_back(entry);
  }
  for (const auto& [name, value] : env) env_text.push_back(name + "=" + value);
  // These arrays point into `argv` and `env_text`, so neither may change before the exec. They are
  // built before the fork to leave the child little to do.
  std::vector<char*> args, envp;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (const std::string& e : env_text) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    ::dup2(out_fd, 1);
    ::dup2(err_fd, 2);
    // A command that asks for input gets end of file instead of hanging on the terminal.
    int null_fd = ::open("/dev/null", O_RDONLY);
    ::dup2(null_fd, 0);
    ::execvpe(args[0], args.data(), envp.data());
    ::_exit(127);
  }
  int status = 0;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_s);
  int code = -1;
  while (true) {
    pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) {
      // An exit status of 3 gives 3 and death by SIGTERM (15) gives 143; 127 can mean that the
      // program could not be executed.
      code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      break;
    }
    // A command over its time is killed and reaped, and `code` stays -1 to set it apart from a
    // normal exit.
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::close(out_fd);
  if (out != nullptr) *out = read_file(tmpl);
  ::unlink(tmpl);
  if (err != nullptr) {
    ::close(err_fd);
    *err = read_file(err_tmpl);
    ::unlink(err_tmpl);
  }
  return code;
}

// Gives the first unmet requirement as a reason text, or nullopt when the rig can run; ask before
// constructing one.
std::optional<std::string> SshRig::unavailable() {
  if (::geteuid() != 0) return "the sshd rig needs root";
  if (::access(kSshd, X_OK) != 0) return "no /usr/sbin/sshd (openssh-server)";
  if (!on_path("ssh-keygen")) return "no ssh-keygen (openssh-client)";
  if (!on_path("git")) return "no git";
  return std::nullopt;
}

SshRig::SshRig() {
  char tmpl[] = "/tmp/kiv-sshrig.XXXXXX";
  if (::mkdtemp(tmpl) == nullptr) throw std::runtime_error("mkdtemp failed");
  root_ = tmpl;
  // The destructor does not run when a constructor throws, so the handler has to stop the server
  // and remove the folder itself.
  try {
    // mkdtemp creates the folder as 0700; this widens it to 0755, while .ssh below stays with its
    // owner.
    fs::permissions(root_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec);
    home_ = root_ / "home";
    fs::create_directories(home_ / ".ssh");
    fs::permissions(home_ / ".ssh", fs::perms::owner_all);
    passwd* me = ::getpwuid(::geteuid());
    user_ = me != nullptr ? me->pw_name : "root";

    keygen(root_ / "host_key");
    host_key_pub_ = read_file(root_ / "host_key.pub");
    keygen(root_ / "ecdsa_host_key", "ecdsa");
    ecdsa_host_key_pub_ = read_file(root_ / "ecdsa_host_key.pub");
    // This key never appears in sshd's configuration, so listing it in known_hosts produces a host
    // key mismatch.
    keygen(root_ / "other_host_key");
    other_host_key_pub_ = read_file(root_ / "other_host_key.pub");
    client_key_ = keygen(root_ / "client_key");
    // Only client_key's public half enters authorized_keys, so a login with this key is refused.
    stranger_key_ = keygen(root_ / "stranger_key");
    write_file(root_ / "authorized_keys", read_file(root_ / "client_key.pub"));
    // git will not commit without an identity, and git() points HOME here, so bare_repo depends on
    // this file.
    write_file(home_ / ".gitconfig",
               "[user]\n\tname = Kivora Rig\n\temail = rig@example.invalid\n");
    // Must come before write_known_hosts, whose entry contains the port set here.
    start_sshd();
    write_known_hosts(KnownHosts::Listed);
  } catch (...) {
    stop_sshd();
    std::error_code ec;
    fs::remove_all(root_, ec);
    throw;
  }
}

SshRig::~SshRig() {
  stop_sshd();
  std::error_code ec;
  fs::remove_all(root_, ec);
}

void SshRig::start_sshd() {
  // sshd refuses to start without its privilege-separation folder.
  fs::create_directories("/run/sshd");
  fs::path log = root_ / "sshd.log";
  // Each attempt picks a new port and rewrites the configuration, so losing a port to another
  // process costs only one attempt.
  for (int attempt = 0; attempt < 3; ++attempt) {
    port_ = free_port();
    write_file(root_ / "sshd_config",
               "Port " + std::to_string(port_) +
                   "\n"
                   "ListenAddress 127.0.0.1\n"
                   "HostKey " +
                   (root_ / "host_key").string() + "\n" + "HostKey " +
                   (root_ / "ecdsa_host_key").string() + "\n" + "PidFile " +
                   (root_ / "sshd.pid").string() + "\n" + "AuthorizedKeysFile " +
                   (root_ / "authorized_keys").string() + "\n" +
                   "PubkeyAuthentication yes\n"
                   "PasswordAuthentication no\n"
                   "KbdInteractiveAuthentication no\n"
                   "PermitRootLogin prohibit-password\n"
                   "StrictModes no\n"
                   "UsePAM no\n"
                   "UseDNS no\n"
                   "PrintMotd no\n"
                   // High, so that a client that kept offering a refused key would show.
                   "MaxAuthTries 30\n"
                   "LogLevel VERBOSE\n");
    // Appending keeps the output of earlier attempts, so the final exception shows them all.
    int log_fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    std::string config = (root_ / "sshd_config").string();
    pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
      // The server must not outlive a test that crashes.
      ::prctl(PR_SET_PDEATHSIG, SIGTERM);
      ::dup2(log_fd, 1);
      ::dup2(log_fd, 2);
      ::execl(kSshd, kSshd, "-D", "-e", "-f", config.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(log_fd);
    // With -D sshd stays in the foreground, so the forked pid is the server itself and can be
    // signalled and waited for.
    sshd_ = pid;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      // sshd exited early, for instance because its port was taken. It is reaped here, so clearing
      // the pid makes the stop_sshd call below do nothing before the next attempt.
      if (::waitpid(sshd_, &status, WNOHANG) == sshd_) {
        sshd_ = -1;
        break;
      }
      if (accepts(port_)) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    stop_sshd();
  }
  throw std::runtime_error("sshd did not start:\n" + read_file(log));
}

// Allows about 5 seconds (500 polls of 10 ms) after SIGTERM, then kills. Resetting the pid to -1
// turns a repeated call into a no-op and avoids signalling a reused pid.
void SshRig::stop_sshd() {
  if (sshd_ <= 0) return;
  ::kill(sshd_, SIGTERM);
  int status = 0;
  for (int i = 0; i < 500; ++i) {
    if (::waitpid(sshd_, &status, WNOHANG) == sshd_) {
      sshd_ = -1;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::kill(sshd_, SIGKILL);
  ::waitpid(sshd_, &status, 0);
  sshd_ = -1;
}

void SshRig::write_known_hosts(KnownHosts mode) {
  const std::string* pub = nullptr;
  switch (mode) {
    case KnownHosts::Listed:
    case KnownHosts::Hashed:
      pub = &host_key_pub_;
      break;
    case KnownHosts::ListedEcdsa:
      pub = &ecdsa_host_key_pub_;
      break;
    case KnownHosts::Different:
      pub = &other_host_key_pub_;
      break;
    // No key is chosen, so the file is written empty instead of being removed.
    case KnownHosts::Missing:
      break;
  }
  fs::path file = home_ / ".ssh" / "known_hosts";
  // OpenSSH looks up hosts on a port other than 22 in the form "[host]:port". The line break comes
  // from the .pub text.
  std::string line = pub == nullptr ? "" : "[127.0.0.1]:" + std::to_string(port_) + " " + *pub;
  write_file(file, line, fs::perms::owner_read | fs::perms::owner_write);
  if (mode == KnownHosts::Hashed) {
    std::string out;
    if (run_command({"ssh-keygen", "-q", "-H", "-f", file.string()}, {}, &out) != 0) {
      throw std::runtime_error("ssh-keygen -H failed: " + out);
    }
    // ssh-keygen -H keeps the unhashed original under this name; removing it leaves only the
    // hashed entry.
    fs::remove(file.string() + ".old");
  }
}

fs::path SshRig::repo_path(const std::string& name) const {
  return root_ / "repos" / (name + ".git");
}

// The repository path is absolute, so its leading slash is what separates it from the port.
std::string SshRig::url(const std::string& name) const {
  return "ssh://" + user_ + "@127.0.0.1:" + std::to_string(port_) + repo_path(name).string();
}

// Commits in a work tree and pushes to the bare repository by file path, so seeding does not
// involve sshd. The README guarantees something to commit when `files` and `links` are empty, and
// an entry of the same name in `files` replaces it.
void SshRig::bare_repo(const std::string& name, const std::string& branch,
                       const std::map<std::string, std::string>& files,
                       const std::map<std::string, std::string>& links) {
  fs::path bare = repo_path(name);
  fs::path seed = root_ / "seeds" / name;
  fs::create_directories(bare.parent_path());
  git({"init", "-q", "--bare", "-b", branch, bare.string()});
  git({"init", "-q", "-b", branch, seed.string()});
  write_file(seed / "README.md", "# " + name + "\n");
  for (const auto& [path, text] : files) write_file(seed / path, text);
  for (const auto& [path, target] : links) {
    fs::create_directories((seed / path).parent_path());
    fs::create_symlink(target, seed / path);
  }
  git({"-C", seed.string(), "add", "-A"});
  git({"-C", seed.string(), "commit", "-q", "-m", "seed"});
  git({"-C", seed.string(), "push", "-q", bare.string(), branch});
}

// A non-zero exit from pre-receive rejects the whole push, and git relays the hook's stderr to the
// client. Call this after bare_repo, whose seeding push would be refused too. `message` sits
// inside single quotes in the script, so it must not contain one.
void SshRig::refuse_pushes(const std::string& name, const std::string& message) {
  write_file(repo_path(name) / "hooks" / "pre-receive",
             "#!/bin/sh\necho '" + message + "' >&2\nexit 1\n",
             fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                 fs::perms::others_read | fs::perms::others_exec);
}

// The rig's HOME and GIT_CONFIG_NOSYSTEM keep the machine's own git settings from changing
// results. Stderr is captured apart, so the returned text is stdout alone.
std::string SshRig::git(const std::vector<std::string>& args) const {
  std::vector<std::string> argv{"git"};
  argv.insert(argv.end(), args.begin(), args.end());
  std::string out, err;
  int code =
      run_command(argv, {{"HOME", home_.string()}, {"GIT_CONFIG_NOSYSTEM", "1"}}, &out, &err);
  if (code != 0) throw std::runtime_error("git failed (" + std::to_string(code) + "): " + err);
  return out;
}

std::string SshRig::sshd_log() const { return read_file(root_ / "sshd.log"); }

}  // namespace kiv_test
