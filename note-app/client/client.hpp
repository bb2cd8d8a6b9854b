#pragma once
// The local client account "kivora": the front end beside the server signs in as it
// without asking the user anything.

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "db/database.hpp"
#include "note-app/configs.hpp"
#include "note-app/env/conf.hpp"
#include "user/passport.hpp"
#include "web/handler.hpp"

namespace roro_vor::client {

inline constexpr std::string_view kClientAccount = "kivora";

// What the local client needs from the server's configuration.
struct LocalClientConf {
  // The `local_client_password` setting; empty when it is not set.
  std::string password;
  // The support folder, where a password not set by hand is kept.
  std::filesystem::path support_dir;
  // The configured listen address, whose host counts as naming this machine.
  std::string listen;

  // The members from the configuration store and the configuration record.
  static LocalClientConf from(const env::ConfStore& store, const Configs& config);
};

// The local client of one server: its configuration and the password, found on first
// need and kept. Copies share both, like the database handle, so it is a state input.
class LocalClient {
 public:
  explicit LocalClient(LocalClientConf conf);

  const LocalClientConf& conf() const;

 private:
  friend base::Result<std::string> local_client_password(const LocalClient& client);
  struct Shared;
  std::shared_ptr<Shared> shared_;
};

// The local client password: the configured one, or else a random one made on first
// need and kept, readable by its owner only, in the file "local-client-password" of the
// support folder. A kept file that is empty or cut short is replaced. Found once per
// LocalClient (copies share it); never logged or returned.
base::Result<std::string> local_client_password(const LocalClient& client);

// Creates the local client account unless it exists; an existing row is left as it is.
// An account created meanwhile by a concurrent call counts as existing.
base::Status install_client_user(db::Executor& db, const LocalClient& client);

// Signs the local client in: installs the account, gives it a new salt and the hash of
// the local client password when its stored hash is another one (logged at INFO, without
// the password), checks its state and checks a session in, its token signed with
// `app_secret`.
base::Result<user::passport::Passport> sign_in_client(db::Executor& db, const LocalClient& client,
                                                      std::string_view app_secret);

}  // namespace roro_vor::client

template <>
inline constexpr bool web::kStateMember<roro_vor::client::LocalClient> = true;
