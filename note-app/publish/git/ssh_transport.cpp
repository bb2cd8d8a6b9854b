#include "note-app/publish/git/ssh_transport.hpp"

#include <fcntl.h>
#include <git2.h>
#include <git2/sys/credential.h>
#include <git2/sys/transport.h>
#include <libssh2.h>
#include <netdb.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>

#include "logging/log.hpp"
#include "note-app/publish/git/remote_url.hpp"

namespace roro_vor::publish::git::ssh {

namespace {

constexpr std::string_view kTarget = "roro_vor::publish::git";
using Clock = std::chrono::steady_clock;

// libgit2 keeps the error of the last failed call per thread; every failure below sets
// it, so that the operation's error reads our text.
int fail(std::string_view message, int code = -1) {
  git_error_set_str(GIT_ERROR_SSH, std::string(message).c_str());
  return code;
}

std::string libssh2_message(LIBSSH2_SESSION* session) {
  char* text = nullptr;
  int length = 0;
  libssh2_session_last_error(session, &text, &length, 0);
  if (text == nullptr || length <= 0) return "unknown ssh error";
  return printable(std::string_view(text, static_cast<size_t>(length)));
}

long seconds(std::chrono::milliseconds ms) {
  return static_cast<long>(std::chrono::duration_cast<std::chrono::seconds>(ms).count());
}

// One SSH connection: the socket, the session and the channel running one git command.
class Connection {
 public:
  Connection(const TransportSettings& settings, SshRemote remote)
      : settings_(settings), remote_(std::move(remote)) {}
  ~Connection() { close(); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Connects, checks the host key, authenticates and opens a channel. Returns 0 or a
  // libgit2 error code with the error set.
  int open(git_transport* owner) {
    deadline_ = Clock::now() + settings_.limits.total;
    if (settings_.credential_answers != nullptr) *settings_.credential_answers = 0;
    if (settings_.connected_port != nullptr) *settings_.connected_port = remote_.port;
    if (int rc = connect_socket(); rc < 0) return rc;
    session_ = libssh2_session_init();
    if (session_ == nullptr) return fail("ssh: cannot start a session");
    libssh2_session_set_blocking(session_, 1);
    limit_step();
    prefer_known_host_key();
    if (libssh2_session_handshake(session_, fd_) != 0) return ssh_fail("ssh handshake failed");
    if (int rc = check_host_key(owner); rc < 0) return rc;
    if (int rc = authenticate(owner); rc < 0) return rc;
    limit_step();
    channel_ = libssh2_channel_open_session(session_);
    if (channel_ == nullptr) return ssh_fail("ssh: cannot open a channel");
    return 0;
  }

  // Runs `command` on the channel.
  int exec(const std::string& command) {
    if (int rc = limit_step(); rc < 0) return rc;
    if (libssh2_channel_exec(channel_, command.c_str()) != 0) {
      return ssh_fail("ssh: the remote did not run the git command");
    }
    return 0;
  }

  int read(char* buffer, size_t size, size_t* bytes_read) {
    if (int rc = limit_step(); rc < 0) return rc;
    ssize_t n = libssh2_channel_read(channel_, buffer, size);
    if (n < 0) return ssh_fail("ssh: reading from the remote failed");
    if (n == 0) {
      // The remote's git says why it ended early on its error output (a repository
      // that does not exist, a refused path).
      std::array<char, 512> err{};
      ssize_t e = libssh2_channel_read_stderr(channel_, err.data(), err.size());
      if (e > 0) {
        return fail("ssh: the remote ended: " +
                        printable(std::string_view(err.data(), static_cast<size_t>(e))),
                    GIT_EEOF);
      }
    }
    *bytes_read = static_cast<size_t>(n);
    return 0;
  }

  int write(const char* buffer, size_t size) {
    while (size > 0) {
      if (int rc = limit_step(); rc < 0) return rc;
      ssize_t n = libssh2_channel_write(channel_, buffer, size);
      if (n < 0) return ssh_fail("ssh: writing to the remote failed");
      buffer += n;
      size -= static_cast<size_t>(n);
    }
    return 0;
  }

  void close() {
    if (channel_ != nullptr) {
      // Closing waits for the remote: keep it inside the time limit too.
      if (session_ != nullptr) libssh2_session_set_timeout(session_, 2000);
      libssh2_channel_close(channel_);
      libssh2_channel_free(channel_);
      channel_ = nullptr;
    }
    if (session_ != nullptr) {
      libssh2_session_set_timeout(session_, 2000);
      libssh2_session_disconnect(session_, "done");
      libssh2_session_free(session_);
      session_ = nullptr;
    }
    if (fd_ >= 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }

 private:
  std::chrono::milliseconds remaining() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now());
  }

  // Gives the next SSH step the step limit, or what is left of the total when less.
  int limit_step() {
    auto left = remaining();
    if (left.count() <= 0) {
      return fail("ssh: the connection took longer than " +
                  std::to_string(seconds(settings_.limits.total)) + " s");
    }
    auto step = std::min(left, settings_.limits.step);
    if (session_ != nullptr) {
      libssh2_session_set_timeout(session_, std::max<long>(1, static_cast<long>(step.count())));
    }
    return 0;
  }

  int ssh_fail(std::string_view context) {
    int code = session_ != nullptr ? libssh2_session_last_errno(session_) : 0;
    if (code == LIBSSH2_ERROR_TIMEOUT) {
      return fail(std::string(context) + ": no answer within " +
                  std::to_string(seconds(std::min(settings_.limits.step, settings_.limits.total))) +
                  " s");
    }
    return fail(std::string(context) + ": " +
                (session_ != nullptr ? libssh2_message(session_) : "no session"));
  }

  int connect_socket() {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    std::string port = std::to_string(remote_.port);
    if (int rc = getaddrinfo(remote_.host.c_str(), port.c_str(), &hints, &found); rc != 0) {
      return fail("ssh: cannot resolve the remote host " + printable(remote_.host) + ": " +
                  gai_strerror(rc));
    }
    std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> owned(found, freeaddrinfo);
    std::string last = "no address";
    auto connect_deadline = Clock::now() + settings_.limits.connect;
    for (addrinfo* ai = found; ai != nullptr; ai = ai->ai_next) {
      int fd =
          ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, ai->ai_protocol);
      if (fd < 0) {
        last = std::strerror(errno);
        continue;
      }
      int rc = ::connect(fd, ai->ai_addr, ai->ai_addrlen);
      if (rc != 0 && errno == EINPROGRESS) {
        auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(connect_deadline - Clock::now());
        pollfd p{fd, POLLOUT, 0};
        int ready = left.count() > 0 ? ::poll(&p, 1, static_cast<int>(left.count())) : 0;
        if (ready == 1) {
          int err = 0;
          socklen_t len = sizeof err;
          ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
          rc = err == 0 ? 0 : -1;
          errno = err;
        } else {
          rc = -1;
          errno = ready == 0 ? ETIMEDOUT : errno;
        }
      }
      if (rc == 0) {
        fd_ = fd;
        KIV_DEBUG(kTarget, "ssh connected to {} port {}", printable(remote_.host), remote_.port);
        return 0;
      }
      last = errno == ETIMEDOUT ? "no connection within " +
                                      std::to_string(seconds(settings_.limits.connect)) + " s"
                                : std::string(std::strerror(errno));
      ::close(fd);
    }
    return fail("ssh: cannot connect to " + printable(remote_.host) + " port " + port + ": " +
                last);
  }

  // libssh2 takes the first host-key type both sides know. When the known-hosts file
  // lists the host with one type, that type must come first, or a host listed as
  // ed25519 would be met with its ECDSA key and refused.
  void prefer_known_host_key() {
    static constexpr std::array<std::pair<int, std::string_view>, 8> kMethods{{
        {LIBSSH2_HOSTKEY_TYPE_ED25519, "ssh-ed25519"},
        {LIBSSH2_HOSTKEY_TYPE_ECDSA_256, "ecdsa-sha2-nistp256"},
        {LIBSSH2_HOSTKEY_TYPE_ECDSA_384, "ecdsa-sha2-nistp384"},
        {LIBSSH2_HOSTKEY_TYPE_ECDSA_521, "ecdsa-sha2-nistp521"},
        {LIBSSH2_HOSTKEY_TYPE_RSA, "rsa-sha2-512"},
        {LIBSSH2_HOSTKEY_TYPE_RSA, "rsa-sha2-256"},
        {LIBSSH2_HOSTKEY_TYPE_RSA, "ssh-rsa"},
        {LIBSSH2_HOSTKEY_TYPE_DSS, "ssh-dss"},
    }};
    // Only names libssh2 supports: it drops the others with an overlapping memcpy.
    const char** supported = nullptr;
    int count = libssh2_session_supported_algs(session_, LIBSSH2_METHOD_HOSTKEY, &supported);
    if (count <= 0) return;
    auto known = [&](std::string_view name) {
      for (int i = 0; i < count; ++i) {
        if (name == supported[i]) return true;
      }
      return false;
    };
    int listed = listed_key_type();
    std::string first, rest;
    for (const auto& [type, name] : kMethods) {
      if (!known(name)) continue;
      std::string& into = type == listed ? first : rest;
      into += (into.empty() ? "" : ",") + std::string(name);
    }
    libssh2_free(session_, supported);
    std::string prefs = first.empty() ? rest : rest.empty() ? first : first + "," + rest;
    if (prefs.empty()) return;
    int rc = libssh2_session_method_pref(session_, LIBSSH2_METHOD_HOSTKEY, prefs.c_str());
    KIV_DEBUG(kTarget, "ssh host key types asked for: {} ({})", prefs, rc);
  }

  // The key type of the first known-hosts entry for the remote, 0 when none.
  int listed_key_type() const;

  int check_host_key(git_transport* owner) {
    size_t length = 0;
    int type = 0;
    const char* key = libssh2_session_hostkey(session_, &length, &type);
    if (key == nullptr) return ssh_fail("ssh: the remote sent no host key");
    KIV_DEBUG(kTarget, "ssh host key of type {}, {} bytes", type, length);
    git_cert_hostkey cert{};
    cert.parent.cert_type = GIT_CERT_HOSTKEY_LIBSSH2;
    cert.type = GIT_CERT_SSH_RAW;
    cert.raw_type = static_cast<git_cert_ssh_raw_type_t>(type);
    cert.hostkey = key;
    cert.hostkey_len = length;
    if (const char* h = libssh2_hostkey_hash(session_, LIBSSH2_HOSTKEY_HASH_SHA1)) {
      std::memcpy(cert.hash_sha1, h, sizeof cert.hash_sha1);
      cert.type = static_cast<git_cert_ssh_t>(cert.type | GIT_CERT_SSH_SHA1);
    }
    if (const char* h = libssh2_hostkey_hash(session_, LIBSSH2_HOSTKEY_HASH_SHA256)) {
      std::memcpy(cert.hash_sha256, h, sizeof cert.hash_sha256);
      cert.type = static_cast<git_cert_ssh_t>(cert.type | GIT_CERT_SSH_SHA256);
    }
    git_error_clear();
    int rc = git_transport_smart_certificate_check(owner, &cert.parent, 0, remote_.host.c_str());
    if (rc == 0) return 0;
    if (rc == GIT_PASSTHROUGH) return fail("ssh: no host key check is set", GIT_ECERTIFICATE);
    if (git_error_last() == nullptr) fail("ssh: the host key was refused");
    return rc < 0 ? rc : GIT_ECERTIFICATE;
  }

  int authenticate(git_transport* owner) {
    const char* user = remote_.user ? remote_.user->c_str() : nullptr;
    // The credential handler refuses a second answer on one connection; the count here
    // bounds the loop even if it did not.
    for (int attempt = 0; attempt < 2; ++attempt) {
      git_credential* cred = nullptr;
      git_error_clear();
      int rc = git_transport_smart_credentials(&cred, owner, user, GIT_CREDENTIAL_SSH_MEMORY);
      if (rc == GIT_PASSTHROUGH) return fail("ssh: no credentials are set", GIT_EAUTH);
      if (rc < 0) {
        if (git_error_last() == nullptr) fail("ssh: the credentials were refused");
        return rc;
      }
      if (cred == nullptr || cred->credtype != GIT_CREDENTIAL_SSH_MEMORY) {
        if (cred != nullptr) cred->free(cred);
        return fail("ssh: only a key in memory can sign in", GIT_EAUTH);
      }
      std::unique_ptr<git_credential, void (*)(git_credential*)> owned(
          cred, [](git_credential* c) { c->free(c); });
      auto* key = reinterpret_cast<git_credential_ssh_key*>(cred);
      if (int step = limit_step(); step < 0) return step;
      int auth = libssh2_userauth_publickey_frommemory(
          session_, key->username, std::strlen(key->username), nullptr, 0, key->privatekey,
          std::strlen(key->privatekey), key->passphrase);
      if (auth == 0) return 0;
      if (auth != LIBSSH2_ERROR_AUTHENTICATION_FAILED &&
          auth != LIBSSH2_ERROR_PUBLICKEY_UNVERIFIED) {
        // Never the key itself: libssh2's texts name the step, not the data.
        int code = ssh_fail("ssh: the key could not be used");
        return code < 0 ? GIT_EAUTH : code;
      }
      KIV_DEBUG(kTarget, "ssh: the remote refused the key");
    }
    return fail("ssh authentication failed: the remote refused the key", GIT_EAUTH);
  }

  const TransportSettings& settings_;
  SshRemote remote_;
  Clock::time_point deadline_;
  int fd_ = -1;
  LIBSSH2_SESSION* session_ = nullptr;
  LIBSSH2_CHANNEL* channel_ = nullptr;
};

// A scratch session serves libssh2's known-hosts reader, which needs one.
struct KnownHosts {
  LIBSSH2_SESSION* session = nullptr;
  LIBSSH2_KNOWNHOSTS* hosts = nullptr;
  ~KnownHosts() {
    if (hosts != nullptr) libssh2_knownhost_free(hosts);
    if (session != nullptr) libssh2_session_free(session);
  }
};

base::Result<std::unique_ptr<KnownHosts>> load_known_hosts() {
  auto out = std::make_unique<KnownHosts>();
  out->session = libssh2_session_init();
  if (out->session == nullptr) return base::Error("ssh: cannot start a session");
  out->hosts = libssh2_knownhost_init(out->session);
  if (out->hosts == nullptr) return base::Error("ssh: cannot read known hosts");
  std::string file = known_hosts_file();
  std::error_code ec;
  if (!std::filesystem::exists(file, ec)) return out;
  if (libssh2_knownhost_readfile(out->hosts, file.c_str(), LIBSSH2_KNOWNHOST_FILE_OPENSSH) < 0) {
    return base::Error("ssh: cannot read known hosts " + file + ": " +
                       libssh2_message(out->session));
  }
  return out;
}

int known_host_bits(int key_type) {
  switch (key_type) {
    case LIBSSH2_HOSTKEY_TYPE_RSA:
      return LIBSSH2_KNOWNHOST_KEY_SSHRSA;
    case LIBSSH2_HOSTKEY_TYPE_DSS:
      return LIBSSH2_KNOWNHOST_KEY_SSHDSS;
    case LIBSSH2_HOSTKEY_TYPE_ECDSA_256:
      return LIBSSH2_KNOWNHOST_KEY_ECDSA_256;
    case LIBSSH2_HOSTKEY_TYPE_ECDSA_384:
      return LIBSSH2_KNOWNHOST_KEY_ECDSA_384;
    case LIBSSH2_HOSTKEY_TYPE_ECDSA_521:
      return LIBSSH2_KNOWNHOST_KEY_ECDSA_521;
    case LIBSSH2_HOSTKEY_TYPE_ED25519:
      return LIBSSH2_KNOWNHOST_KEY_ED25519;
    default:
      return LIBSSH2_KNOWNHOST_KEY_UNKNOWN;
  }
}

int Connection::listed_key_type() const {
  auto known = load_known_hosts();
  if (!known.ok()) return 0;
  // With no key type and an empty key, libssh2 reports the first entry of the host as a
  // mismatch, which tells its type.
  libssh2_knownhost* entry = nullptr;
  int rc = libssh2_knownhost_checkp((*known)->hosts, remote_.host.c_str(), remote_.port, "", 0,
                                    LIBSSH2_KNOWNHOST_TYPE_PLAIN | LIBSSH2_KNOWNHOST_KEYENC_BASE64,
                                    &entry);
  if (rc != LIBSSH2_KNOWNHOST_CHECK_MISMATCH || entry == nullptr) return 0;
  for (int type : {LIBSSH2_HOSTKEY_TYPE_RSA, LIBSSH2_HOSTKEY_TYPE_DSS,
                   LIBSSH2_HOSTKEY_TYPE_ECDSA_256, LIBSSH2_HOSTKEY_TYPE_ECDSA_384,
                   LIBSSH2_HOSTKEY_TYPE_ECDSA_521, LIBSSH2_HOSTKEY_TYPE_ED25519}) {
    if ((entry->typemask & LIBSSH2_KNOWNHOST_KEY_MASK) == known_host_bits(type)) return type;
  }
  return 0;
}

// Quotes a repository path for the remote's shell: inside single quotes, each single
// quote closed, escaped and reopened.
std::string shell_quote(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  out += "'";
  return out;
}

struct Subtransport;

struct Stream {
  git_smart_subtransport_stream parent;  // first: libgit2 hands this pointer back
  Subtransport* owner;
  std::unique_ptr<Connection> connection;
  std::string command;
  bool sent = false;
};

struct Subtransport {
  git_smart_subtransport parent;  // first
  git_transport* owner;
  const TransportSettings* settings;
  Stream* current = nullptr;
};

int stream_send(Stream* s) {
  if (s->sent) return 0;
  s->sent = true;
  return s->connection->exec(s->command);
}

int stream_read(git_smart_subtransport_stream* stream, char* buffer, size_t size,
                size_t* bytes_read) {
  auto* s = reinterpret_cast<Stream*>(stream);
  *bytes_read = 0;
  if (int rc = stream_send(s); rc < 0) return rc;
  return s->connection->read(buffer, size, bytes_read);
}

int stream_write(git_smart_subtransport_stream* stream, const char* buffer, size_t size) {
  auto* s = reinterpret_cast<Stream*>(stream);
  if (int rc = stream_send(s); rc < 0) return rc;
  return s->connection->write(buffer, size);
}

void stream_free(git_smart_subtransport_stream* stream) {
  auto* s = reinterpret_cast<Stream*>(stream);
  if (s->owner->current == s) s->owner->current = nullptr;
  delete s;
}

int open_stream(Subtransport* t, const char* url, const char* git_command,
                git_smart_subtransport_stream** out) {
  auto remote = parse_ssh_remote(url == nullptr ? "" : url);
  if (!remote.ok()) return fail(remote.error().one_line());
  auto* s = new (std::nothrow) Stream{};
  if (s == nullptr) return fail("out of memory");
  s->parent.subtransport = &t->parent;
  s->parent.read = stream_read;
  s->parent.write = stream_write;
  s->parent.free = stream_free;
  s->owner = t;
  s->command = std::string(git_command) + " " + shell_quote(remote->path);
  s->connection = std::make_unique<Connection>(*t->settings, std::move(remote).value());
  if (int rc = s->connection->open(t->owner); rc < 0) {
    delete s;
    return rc;
  }
  t->current = s;
  *out = &s->parent;
  return 0;
}

int sub_action(git_smart_subtransport_stream** out, git_smart_subtransport* transport,
               const char* url, git_smart_service_t action) {
  auto* t = reinterpret_cast<Subtransport*>(transport);
  switch (action) {
    case GIT_SERVICE_UPLOADPACK_LS:
      return open_stream(t, url, "git-upload-pack", out);
    case GIT_SERVICE_RECEIVEPACK_LS:
      return open_stream(t, url, "git-receive-pack", out);
    case GIT_SERVICE_UPLOADPACK:
    case GIT_SERVICE_RECEIVEPACK:
      // The pack goes over the connection that listed the references.
      if (t->current == nullptr) return fail("ssh: no connection to the remote");
      *out = &t->current->parent;
      return 0;
  }
  return fail("ssh: unknown git service");
}

int sub_close(git_smart_subtransport*) { return 0; }

void sub_free(git_smart_subtransport* transport) {
  delete reinterpret_cast<Subtransport*>(transport);
}

int make_subtransport(git_smart_subtransport** out, git_transport* owner, void* param) {
  auto* t = new (std::nothrow) Subtransport{};
  if (t == nullptr) return fail("out of memory");
  t->parent.action = sub_action;
  t->parent.close = sub_close;
  t->parent.free = sub_free;
  t->owner = owner;
  t->settings = static_cast<const TransportSettings*>(param);
  *out = &t->parent;
  return 0;
}

}  // namespace

int make_transport(git_transport** out, git_remote* owner, void* payload) {
  // Stateful like every SSH carrier: one connection for the listing and the pack.
  git_smart_subtransport_definition definition{make_subtransport, 0, payload};
  return git_transport_smart(out, owner, &definition);
}

std::string known_hosts_file() {
  std::string home;
  if (const char* h = std::getenv("HOME"); h != nullptr && *h != '\0') {
    home = h;
  } else {
    passwd entry{};
    passwd* found = nullptr;
    std::array<char, 4096> buffer{};
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
        found != nullptr && found->pw_dir != nullptr) {
      home = found->pw_dir;
    }
  }
  return (std::filesystem::path(home) / ".ssh" / "known_hosts").string();
}

base::Result<KnownHost> check_known_host(const std::string& host, int port, std::string_view key,
                                         int key_type) {
  auto known = KIV_TRY(load_known_hosts());
  libssh2_knownhost* entry = nullptr;
  int rc = libssh2_knownhost_checkp(
      known->hosts, host.c_str(), port, key.data(), key.size(),
      LIBSSH2_KNOWNHOST_TYPE_PLAIN | LIBSSH2_KNOWNHOST_KEYENC_RAW | known_host_bits(key_type),
      &entry);
  switch (rc) {
    case LIBSSH2_KNOWNHOST_CHECK_MATCH:
      return KnownHost::Match;
    case LIBSSH2_KNOWNHOST_CHECK_MISMATCH:
      return KnownHost::Mismatch;
    case LIBSSH2_KNOWNHOST_CHECK_NOTFOUND:
      return KnownHost::NotListed;
    default:
      return base::Error("ssh: cannot check the host key: " + libssh2_message(known->session));
  }
}

std::string printable(std::string_view text, size_t max) {
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20) text.remove_suffix(1);
  std::string out;
  for (char c : text.substr(0, max)) {
    auto byte = static_cast<unsigned char>(c);
    out += byte < 0x20 || byte == 0x7f ? '?' : c;
  }
  if (text.size() > max) out += "...";
  return out;
}

}  // namespace roro_vor::publish::git::ssh
