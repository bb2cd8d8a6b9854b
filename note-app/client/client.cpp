#include "note-app/client/client.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>

#include "base/utils.hpp"
#include "logging/log.hpp"
#include "user/http.hpp"
#include "user/user.hpp"

namespace roro_vor::client {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kTarget = "roro_vor::client";
constexpr std::string_view kPasswordKey = "local_client_password";
constexpr std::string_view kPasswordFile = "local-client-password";
constexpr size_t kKeptLength = 32;
// More than any kept password needs; a longer file is not one this server wrote.
constexpr size_t kKeptReadLimit = 4096;

base::Error os_error(std::string message) {
  return base::Error(std::move(message)).caused_by(base::Error(std::strerror(errno)));
}

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// What the kept-password file holds. A password is its first line, which must be
// non-empty and end in a line feed: a file written whole always does, so one that is
// empty or cut short by a crash is `Broken`.
struct Kept {
  enum class State { Missing, Broken, Valid } state;
  std::string password;
};

base::Result<Kept> read_kept(const fs::path& file) {
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return Kept{Kept::State::Missing, {}};
    return os_error("cannot read the local client password file " + file.string());
  }
  std::string text(kKeptReadLimit, '\0');
  size_t got = 0;
  while (got < text.size()) {
    ssize_t n = ::read(fd, text.data() + got, text.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      auto failed = os_error("cannot read the local client password file " + file.string());
      ::close(fd);
      return failed;
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  ::close(fd);
  text.resize(got);
  size_t end = text.find('\n');
  if (end == std::string::npos || end == 0) return Kept{Kept::State::Broken, {}};
  return Kept{Kept::State::Valid, text.substr(0, end)};
}

// Makes `password` the content of `file` without ever showing a partial file: it is
// written and synced under a temporary name first, then linked in (when `replace` is
// false, so a file that appeared meanwhile wins) or renamed over the old one.
base::Status publish_kept(const fs::path& file, const std::string& password, bool replace) {
  fs::path temporary = file;
  temporary += ".tmp-" + base::utils::rand_str(8);
  int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, S_IRUSR | S_IWUSR);
  if (fd < 0) return os_error("cannot keep the local client password in " + file.string());
  bool written = write_all(fd, password + "\n") && ::fsync(fd) == 0;
  int write_errno = errno;
  written = ::close(fd) == 0 && written;
  if (!written) {
    ::unlink(temporary.c_str());
    errno = write_errno;
    return os_error("cannot write the local client password file " + file.string());
  }
  int placed =
      replace ? ::rename(temporary.c_str(), file.c_str()) : ::link(temporary.c_str(), file.c_str());
  int place_errno = errno;
  ::unlink(temporary.c_str());  // after a link; after a rename it is gone already
  if (placed != 0 && !(place_errno == EEXIST && !replace)) {
    errno = place_errno;
    return os_error("cannot keep the local client password in " + file.string());
  }
  return {};
}

// The kept password, made on first need. Whatever publishing did, the file is read back,
// so concurrent first starts end up with the one password that the file holds.
base::Result<std::string> kept_password(const fs::path& file) {
  KIV_TRY(base::utils::ensure_file_path_ready(file));
  for (int attempt = 0; attempt < 3; ++attempt) {
    Kept kept = KIV_TRY(read_kept(file));
    if (kept.state == Kept::State::Valid) return std::move(kept.password);
    if (kept.state == Kept::State::Broken) {
      KIV_WARN(kTarget,
               "the local client password file {} is empty or cut short; a new password "
               "replaces it",
               file.string());
    }
    KIV_TRY(
        publish_kept(file, base::utils::rand_str(kKeptLength), kept.state == Kept::State::Broken));
  }
  return base::Error("cannot keep the local client password in " + file.string());
}

// Gives the local client account the hash of `password` when its stored hash is not
// that of `password`: the server owns the account, and its password follows the
// setting or the kept file (which a moved support folder, a changed setting or a
// second server on the same database replace), never the other way round.
base::Status rekey_if_needed(db::Executor& db, user::user::UserIndentity& identity,
                             std::string_view password) {
  using user::user::AuthenticateError;
  auto failure = identity.check(password);
  if (failure != AuthenticateError::WrongAccountOrPassword &&
      failure != AuthenticateError::RequireAccountAndPassword) {
    return {};
  }
  KIV_TRY(user::user::User::reset_password(db, identity, password));
  KIV_INFO(kTarget,
           "the local client account's stored password was not the configured or kept one; "
           "it was given a new salt and hash uid={}",
           identity.id);
  return {};
}

}  // namespace

LocalClientConf LocalClientConf::from(const env::ConfStore& store, const Configs& config) {
  return LocalClientConf{store.get_string_or(kPasswordKey, ""), config.support_dir, config.listen};
}

struct LocalClient::Shared {
  LocalClientConf conf;
  std::mutex mu;
  std::optional<std::string> password;  // the password once found
};

LocalClient::LocalClient(LocalClientConf conf) : shared_(std::make_shared<Shared>()) {
  shared_->conf = std::move(conf);
}

const LocalClientConf& LocalClient::conf() const { return shared_->conf; }

base::Result<std::string> local_client_password(const LocalClient& client) {
  LocalClient::Shared& shared = *client.shared_;
  std::lock_guard lock(shared.mu);
  if (shared.password) return *shared.password;
  if (!shared.conf.password.empty()) {
    shared.password = shared.conf.password;
  } else {
    shared.password = KIV_TRY(kept_password(shared.conf.support_dir / kPasswordFile));
  }
  return *shared.password;
}

base::Status install_client_user(db::Executor& db, const LocalClient& client) {
  using user::user::User;
  auto identity = KIV_TRY(User::fetch_identity(db, kClientAccount));
  if (identity) return {};
  std::string password = KIV_TRY(local_client_password(client));
  auto created = User::create(db, kClientAccount, password);
  if (created.ok()) return {};
  // The account name is unique: when a concurrent first sign-in inserted the account
  // between the read and the insert, the insert fails and the account is there.
  auto again = User::fetch_identity(db, kClientAccount);
  if (again.ok() && *again) return {};
  return created;
}

base::Result<user::passport::Passport> sign_in_client(db::Executor& db, const LocalClient& client,
                                                      std::string_view app_secret) {
  KIV_TRY(install_client_user(db, client));
  std::string password = KIV_TRY(local_client_password(client));
  auto identity = KIV_TRY(user::user::User::fetch_identity(db, kClientAccount));
  if (!identity) return base::Error("用户不存在");
  KIV_TRY(rekey_if_needed(db, *identity, password));
  KIV_TRY(identity->valid_indentity(password));
  return user::http::check_in(db, identity->id, app_secret);
}

}  // namespace roro_vor::client
