/*
 * Runs the application under test as a child process inside a throwaway folder with its own home,
 * configuration and output files. Settings are collected first and take effect at the next spawn,
 * which both one-off runs and the long-lived server go through. Starting the server polls its
 * output for "listening on" lines until the port is known, and the base URL is useful only after
 * that succeeds. Output comes from files, or from a pipe if one was requested before the start.
 * Destruction kills a server still running and deletes the folder.
 */
#include "tests/support/app_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "base/utils.hpp"
#include "tests/support/raw_socket.hpp"

// POSIX leaves this declaration to the program.
extern char** environ;

namespace kiv_test {
namespace fs = std::filesystem;
namespace {

// The port of a socket address ("1.2.3.4:80", "[::1]:80"), or -1.
int port_of(std::string_view address) {
  // The last colon is the one before the port, even in "[::1]:80".
  size_t colon = address.rfind(':');
  if (colon == std::string_view::npos) return -1;
  int port = -1;
  const char* end = address.data() + address.size();
  auto [at, ec] = std::from_chars(address.data() + colon + 1, end, port);
  // Requiring the whole rest to be consumed rejects "80x"; an empty or overflowing number is
  // reported through `ec`.
  return ec == std::errc() && at == end ? port : -1;
}

// The ports of the "listening on <address>" lines of `out`, in order. A line still being
// written is not read: its port may be cut short.
std::vector<int> listening_ports(std::string_view out) {
  // With no newline yet, `rfind` gives npos, and npos + 1 wraps to 0, leaving an empty view.
  out = out.substr(0, out.rfind('\n') + 1);
  constexpr std::string_view kLine = "listening on ";
  std::vector<int> ports;
  for (size_t at = out.find(kLine); at != std::string_view::npos; at = out.find(kLine, at + 1)) {
    size_t start = at + kLine.size();
    // The address ends at the first character that cannot belong to one, such as the newline or a
    // quote.
    size_t end = out.find_first_not_of("0123456789abcdefABCDEF.:[]", start);
    int port = port_of(out.substr(start, end - start));
    if (port >= 0) ports.push_back(port);
  }
  return ports;
}

// Follows the shell's convention for signals: a process ended by SIGKILL (9) gives 137.
int exit_code_of(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

}  // namespace

// A file that cannot be opened gives an empty string, so the server's output can be polled before
// the child has created it.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

AppProcess::AppProcess() {
  // The random part keeps tests that run at the same time in separate folders.
  root_ = fs::temp_directory_path() / ("kiv-e2e-" + base::utils::kiv_nanoid());
  home_ = root_ / "home";
  conf_dir_ = root_ / "conf";
  cwd_ = home_;
  fs::create_directories(home_);
  fs::create_directories(conf_dir_);
}

AppProcess::~AppProcess() {
  if (stdout_pipe_ >= 0) ::close(stdout_pipe_);
  // The check matters: `kill` with -1 would signal every process the user may signal. Waiting
  // afterwards reaps the child, so it no longer writes into the folder being deleted.
  if (server_ > 0) {
    ::kill(server_, SIGKILL);
    int status = 0;
    ::waitpid(server_, &status, 0);
  }
  // The overload with an error code is used so that a failed removal does not throw from a
  // destructor.
  std::error_code ec;
  fs::remove_all(root_, ec);
}

void AppProcess::write_conf(const std::string& name, const std::string& text) {
  std::ofstream(conf_dir_ / name, std::ios::binary) << text;
}

void AppProcess::set_env(const std::string& name, const std::string& value) {
  env_[name] = value;
}

// Wins over `set_env` for the same name, whatever the order of the calls, because `spawn` erases
// these names last.
void AppProcess::unset_env(const std::string& name) { unset_.push_back(name); }

// Starts the program and returns at once; the caller must wait for the pid. Later layers replace
// earlier ones: the runner's environment, the folders of this object, `set_env`, then the
// removals.
pid_t AppProcess::spawn(const std::vector<std::string>& args, const fs::path& out,
                        const fs::path& err) {
  std::map<std::string, std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry(*e);
    size_t eq = entry.find('=');
    if (eq == std::string::npos) continue;
    std::string name = entry.substr(0, eq);
    // The test runner's own settings must not leak into the server.
    if (name.rfind("KIVORA_", 0) == 0) continue;
    env[name] = entry.substr(eq + 1);
  }
  env["HOME"] = home_.string();
  env["KIVORA_CONF_DIR"] = conf_dir_.string();
  for (const auto& [k, v] : env_) env[k] = v;
  for (const auto& k : unset_) env.erase(k);
  std::vector<std::string> env_text;
  for (const auto& [k, v] : env) env_text.push_back(k + "=" + v);

  // Everything the child needs is prepared before fork: only exec-safe calls after it.
  std::string program = KIV_NOTE_APP_PATH;
  // `execve` takes non-const pointers, so they point into these local copies, which must not be
  // changed or resized once `argv` and `envp` are filled.
  std::vector<std::string> args_copy = args;
  std::vector<char*> argv;
  std::string argv0 = argv0_.empty() ? program : argv0_;
  argv.push_back(argv0.data());
  for (auto& a : args_copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string out_path = out.string(), err_path = err.string(), cwd = cwd_.string();
  // A limit of 0 means that the inherited one is kept.
  rlimit open_files{open_files_limit_, open_files_limit_};

  pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    // Both files are created even when stdout goes to the pipe; the .out file then stays empty.
    int out_fd = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err_fd = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int null_fd = ::open("/dev/null", O_RDONLY);
    ::dup2(stdout_pipe_ >= 0 ? stdout_pipe_ : out_fd, 1);
    ::dup2(err_fd, 2);
    ::dup2(null_fd, 0);
    // `_exit` skips the exit handlers and stream buffers copied from the test runner. 126 tells a
    // failed preparation and 127 a failed `execve`.
    if (::chdir(cwd.c_str()) != 0) ::_exit(126);
    if (open_files.rlim_cur != 0 && ::setrlimit(RLIMIT_NOFILE, &open_files) != 0) ::_exit(126);
    ::execve(program.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  // The parent gives up the write end so that a reader sees end of file once the child is gone. A
  // pipe therefore serves one spawn.
  if (stdout_pipe_ >= 0) {
    ::close(stdout_pipe_);
    stdout_pipe_ = -1;
  }
  return pid;
}

int AppProcess::pipe_stdout() {
  int fds[2];
  // O_CLOEXEC keeps both ends out of the executed program; the copy that `dup2` makes as stdout
  // does not inherit the flag.
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  if (stdout_pipe_ >= 0) ::close(stdout_pipe_);
  stdout_pipe_ = fds[1];
  // `start_httpd` reads from the same descriptor the caller receives and lets go of it on return.
  // The destructor closes just the write end, so the read end is the caller's.
  stdout_read_ = fds[0];
  return fds[0];
}

int AppProcess::wait_exit(pid_t pid, int timeout_s) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_s);
  while (true) {
    int status = 0;
    pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) return exit_code_of(status);
    // After the deadline the child is killed and reaped, and -1 stands for the timeout.
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

RunResult AppProcess::run(const std::vector<std::string>& args, int timeout_s) {
  std::string tag = base::utils::kiv_nanoid();
  fs::path out = root_ / ("run-" + tag + ".out");
  fs::path err = root_ / ("run-" + tag + ".err");
  pid_t pid = spawn(args, out, err);
  RunResult r;
  r.exit_code = wait_exit(pid, timeout_s);
  // Read after the process has ended, so the output is complete; after a timeout it is what was
  // written before the kill.
  r.out = read_file(out);
  r.err = read_file(err);
  return r;
}

void AppProcess::read_piped_out(std::chrono::milliseconds limit) {
  if (stdout_read_ < 0) return;
  pollfd p{stdout_read_, POLLIN, 0};
  // Without this wait the read would block on a silent server. One call takes at most 4096 bytes.
  if (::poll(&p, 1, static_cast<int>(limit.count())) <= 0) return;
  char buf[4096];
  ssize_t n = ::read(stdout_read_, buf, sizeof buf);
  if (n > 0) piped_out_.append(buf, static_cast<size_t>(n));
}

bool AppProcess::start_httpd(int timeout_s) {
  // Unless the test chose a listen address, the system chooses a free port as the server
  // binds, and the server tells it: no port is handed over that another test could take.
  auto listen = env_.find("KIVORA_LISTEN");
  // An address set here by an earlier start is not taken for the test's choice, so a restart asks
  // for a free port again.
  if (listen == env_.end() || listen->second == own_listen_) {
    own_listen_ = "127.0.0.1:0";
    env_["KIVORA_LISTEN"] = own_listen_;
  }
  // -1 when the address comes from elsewhere (the variable unset, a configuration file).
  const bool unset = std::find(unset_.begin(), unset_.end(), "KIVORA_LISTEN") != unset_.end();
  const int configured = unset ? -1 : port_of(env_["KIVORA_LISTEN"]);
  port_ = 0;
  piped_out_.clear();
  // Remembered now because `spawn` closes the write end and resets `stdout_pipe_`, while
  // `server_out` must still know where to look.
  piped_ = stdout_pipe_ >= 0;
  if (!piped_) stdout_read_ = -1;
  // The output of a server started before is gone before the new one starts: its
  // address lines must not be read for the new server's.
  std::error_code ec;
  fs::remove(root_ / "server.out", ec);
  fs::remove(root_ / "server.err", ec);
  server_ = spawn({"httpd"}, root_ / "server.out", root_ / "server.err");
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_s);
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    if (::waitpid(server_, &status, WNOHANG) == server_) {
      // The child is already reaped, so its pid may be reused and must not be signalled later.
      server_ = -1;
      return false;
    }
    std::vector<int> ports = listening_ports(server_out());
    if (configured == 0) {
      // The configured "…:0" comes first, then the bound address once the socket listens.
      for (int port : ports) {
        if (port != 0) {
          port_ = port;
          stdout_read_ = -1;
          return true;
        }
      }
    } else if (!ports.empty() && RawSocket(ports.back()).connected()) {
      // Any other address is logged before the bind: the first connection accepted
      // tells that the socket listens.
      port_ = ports.back();
      stdout_read_ = -1;
      return true;
    }
    // Draining the pipe lets the server go on logging, since a full pipe would block it; the poll
    // inside takes the place of the sleep.
    if (stdout_read_ >= 0) {
      read_piped_out(std::chrono::milliseconds(10));
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  // After a timeout `server_` stays set, so `stop` or the destructor can still end the process.
  stdout_read_ = -1;
  return false;
}

std::string AppProcess::base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

// With no server running, nothing is signalled and the output gathered so far is still returned.
RunResult AppProcess::stop(int sig, int timeout_s) {
  RunResult r;
  if (server_ > 0) {
    ::kill(server_, sig);
    r.exit_code = wait_exit(server_, timeout_s);
    server_ = -1;
  }
  r.out = server_out();
  r.err = server_err();
  return r;
}

std::string AppProcess::server_out() const {
  // With a pipe, this holds just what was read during the start; later output goes to whoever
  // reads the descriptor.
  return piped_ ? piped_out_ : read_file(root_ / "server.out");
}
std::string AppProcess::server_err() const { return read_file(root_ / "server.err"); }

}  // namespace kiv_test
