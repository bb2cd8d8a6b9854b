#pragma once
// The local client account "kivora": the front end beside the server signs in as it
// without asking the user anything.

#include <string>

#include "base/error.hpp"
#include "db/database.hpp"
#include "user/passport.hpp"

namespace roro_vor::client {

inline constexpr std::string_view kClientAccount = "kivora";

// The local client password: the `local_client_password` setting, or else a random one
// made on first need and kept, readable by its owner only, in the file
// "local-client-password" of the support folder. A kept file that is empty or cut short
// is replaced. Never logged or returned.
base::Result<std::string> local_client_password();

// Creates the local client account unless it exists; an existing row is left as it is.
// An account created meanwhile by a concurrent call counts as existing.
base::Status install_client_user(db::Executor& db);

// Signs the local client in: installs the account, gives it a new salt and the hash of
// the local client password when its stored hash is another one (logged at INFO, without
// the password), checks its state and checks a session in.
base::Result<user::passport::Passport> sign_in_client(db::Executor& db);

}  // namespace roro_vor::client
