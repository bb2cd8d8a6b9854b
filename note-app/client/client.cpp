#include "note-app/client/client.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include "base/utils.hpp"
#include "note-app/configs.hpp"
#include "note-app/env/conf.hpp"
#include "user/user.hpp"

namespace roro_vor::client {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kPasswordKey = "local_client_password";
constexpr std::string_view kPasswordFile = "local-client-password";

// Reads the kept password, or writes a new one with owner-only rights. O_EXCL makes a
// concurrent first start read the winner's file instead of writing its own.
base::Result<std::string> kept_password(const fs::path& file) {
  KIV_TRY(base::utils::ensure_file_path_ready(file));
  for (int attempt = 0; attempt < 2; ++attempt) {
    std::ifstream in(file);
    if (in) {
      std::string text;
      std::getline(in, text);
      if (!text.empty()) return text;
      return base::Error("the local client password file is empty: " + file.string());
    }
    std::string fresh = base::utils::rand_str(32);
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL, S_IRUSR | S_IWUSR);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return base::Error("cannot keep the local client password in " + file.string())
          .caused_by(base::Error(std::strerror(errno)));
    }
    std::string line = fresh + "\n";
    bool written = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    ::close(fd);
    if (!written) return base::Error("cannot write the local client password file");
    return fresh;
  }
  return base::Error("cannot read the local client password file: " + file.string());
}

}  // namespace

base::Result<std::string> local_client_password() {
  static std::mutex mu;
  static std::optional<std::string> cached;
  std::lock_guard lock(mu);
  if (cached) return *cached;
  const auto& store = CONF();
  if (store.ok()) {
    auto configured = store->get_string(kPasswordKey);
    if (configured.ok() && !configured->empty()) {
      cached = std::move(configured).value();
      return *cached;
    }
  }
  const auto& config = CONFIG();
  if (!config.ok()) return config.error();
  cached = KIV_TRY(kept_password(fs::path(config->support_dir) / kPasswordFile));
  return *cached;
}

base::Status install_client_user(db::Executor& db) {
  auto identity = KIV_TRY(user::user::User::fetch_identity(db, kClientAccount));
  if (identity) return {};
  std::string password = KIV_TRY(local_client_password());
  return user::user::User::create(db, kClientAccount, password);
}

}  // namespace roro_vor::client
