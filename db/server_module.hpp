#pragma once
// The interface between the data layer and its database-server module (server_clients.cpp,
// built as note-app-db-server.so beside the note-app binary): the PostgreSQL and MySQL
// connections, which alone need libpq, libmariadb and SOCI's back ends for them. An
// SQLite database never loads it. One C symbol hands out the table of the module's
// functions; its version guards against a module left over from another build.

#include <memory>
#include <string_view>

#include "db/connection.hpp"

namespace db::detail {

inline constexpr int kServerModuleVersion = 1;
// The module's name (base/module.hpp: its file and entry follow from it).
inline constexpr std::string_view kServerModuleName = "db-server";

struct ServerModule {
  int version;
  // A connection of the pool to a PostgreSQL or MySQL server (`target.backend`).
  std::unique_ptr<Connection> (*make_connection)(soci::session& session,
                                                 const ConnectTarget& target);
};

}  // namespace db::detail
