#pragma once
// The local client account "kivora": the front end beside the server signs in as it
// without asking the user anything.

#include <string>

#include "base/error.hpp"
#include "db/database.hpp"

namespace roro_vor::client {

inline constexpr std::string_view kClientAccount = "kivora";

// The local client password: the `local_client_password` setting, or else a random one
// generated on first need and kept, readable by its owner only, in the support folder
// (so it stays the same across starts for that data). Never logged or returned.
base::Result<std::string> local_client_password();

// Creates the local client account unless it exists; an existing row is left as it is.
base::Status install_client_user(db::Executor& db);

}  // namespace roro_vor::client
