#pragma once
// Runs the built note-app for end-to-end tests: a temporary HOME and configuration
// folder per instance, `httpd` on a loopback port the system chooses, and captured output.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace kiv_test {

struct RunResult {
  int exit_code = -1;  // 128 + signal when killed by a signal
  std::string out;
  std::string err;
};

class AppProcess {
 public:
  AppProcess();
  ~AppProcess();  // kills a running server and removes the temporary folders
  AppProcess(const AppProcess&) = delete;
  AppProcess& operator=(const AppProcess&) = delete;

  // The temporary home folder (its Documents/kivora is the default document folder).
  const std::filesystem::path& home() const { return home_; }
  // The configuration folder the process gets as KIVORA_CONF_DIR.
  const std::filesystem::path& conf_dir() const { return conf_dir_; }
  // Writes a file into the configuration folder.
  void write_conf(const std::string& name, const std::string& text);
  // Sets an environment variable of the process ("" value kept as empty).
  void set_env(const std::string& name, const std::string& value);
  // Removes a variable the fixture would set (HOME, KIVORA_CONF_DIR, KIVORA_LISTEN).
  void unset_env(const std::string& name);
  // The working directory of the process (default: the home folder).
  void set_cwd(const std::filesystem::path& cwd) { cwd_ = cwd; }
  // The text the process gets as argv[0] (default: the path of the binary).
  void set_argv0(const std::string& argv0) { argv0_ = argv0; }
  // Sends the standard output of the next process started to a pipe instead of a file
  // and returns the pipe's read end, which the caller owns and closes. `start_httpd`
  // reads the pipe up to the server's address line; `server_out` then gives what it read.
  int pipe_stdout();

  // Runs note-app with `args` to completion (at most `timeout_s` seconds).
  RunResult run(const std::vector<std::string>& args, int timeout_s = 30);

  // Starts `note-app httpd` and waits (at most `timeout_s` seconds) until it listens.
  // Without a KIVORA_LISTEN of the test's own it listens on 127.0.0.1 port 0, and the
  // port the system chose is read from the server's "listening on" lines; a port the
  // test chose is waited for until it accepts. Returns false (output kept) when the
  // server exits or the time is up.
  bool start_httpd(int timeout_s = 30);
  // "http://127.0.0.1:<port>".
  std::string base_url() const;
  // The port the server listens on; 0 until start_httpd has seen it listen.
  int port() const { return port_; }
  // The running server's process id, -1 when none runs.
  pid_t pid() const { return server_; }
  // The descriptor limit (RLIMIT_NOFILE, soft and hard) the processes start with.
  void set_open_files_limit(unsigned long limit) { open_files_limit_ = limit; }
  // Sends `sig` to the server and waits for its exit; returns its RunResult.
  RunResult stop(int sig, int timeout_s = 30);
  // Output so far of the running (or stopped) server.
  std::string server_out() const;
  std::string server_err() const;

 private:
  pid_t spawn(const std::vector<std::string>& args, const std::filesystem::path& out,
              const std::filesystem::path& err);
  int wait_exit(pid_t pid, int timeout_s);
  // Appends what the server wrote to its stdout pipe, waiting at most `limit` for it.
  void read_piped_out(std::chrono::milliseconds limit);

  std::filesystem::path root_;
  std::filesystem::path home_;
  std::filesystem::path conf_dir_;
  std::filesystem::path cwd_;
  std::map<std::string, std::string> env_;
  std::vector<std::string> unset_;
  unsigned long open_files_limit_ = 0;  // 0: inherited
  pid_t server_ = -1;
  int port_ = 0;
  std::string own_listen_;  // the listen address the fixture chose last
  std::string argv0_;
  int stdout_pipe_ = -1;  // write end for the next spawn, when pipe_stdout was called
  int stdout_read_ = -1;  // its read end (the caller's), read while the server starts
  bool piped_ = false;    // whether the server's stdout went to the pipe
  std::string piped_out_;
};

// The whole content of a file (empty when it cannot be read).
std::string read_file(const std::filesystem::path& path);

}  // namespace kiv_test
