// The PostgreSQL and MySQL connections live in the database-server module
// (server_module.hpp), loaded when the first such database is opened.
#include "base/module.hpp"
#include "db/connection.hpp"
#include "db/error.hpp"
#include "db/server_module.hpp"

namespace db::detail {
namespace {

// Stands for a session back end that is not there; the connection below fails before it
// would open a session with it.
class NoBackend final : public soci::backend_factory {
 public:
  soci::details::session_backend* make_session(
      const soci::connection_parameters& /*parameters*/) const override {
    throw soci::soci_error("the database-server module is not loaded");
  }
};

// A server connection without its module: every open fails with the loader's error,
// which the pool reports like a server that cannot be reached.
class UnloadedConnection final : public Connection {
 public:
  UnloadedConnection(soci::session& session, const ConnectTarget& target, base::Error failure)
      : Connection(session, no_backend(), target), failure_(std::move(failure)) {}

 protected:
  base::Status before_open() override { return failure_; }
  base::Result<ResultSet> run_statement(const Statement& /*statement*/,
                                        bool /*want_rows*/) override {
    return failure_;
  }

 private:
  static const soci::backend_factory& no_backend() {
    static const NoBackend factory;
    return factory;
  }

  base::Error failure_;
};

base::Result<const ServerModule*> server_module() {
  auto module = base::module::load_table<ServerModule>(kServerModuleName, kServerModuleVersion);
  if (!module.ok()) {
    return error(ErrorKind::Connection, "load db-server module failed").caused_by(module.error());
  }
  return module;
}

}  // namespace

std::unique_ptr<Connection> make_server_connection(soci::session& session,
                                                   const ConnectTarget& target) {
  auto module = server_module();
  if (!module.ok()) {
    return std::make_unique<UnloadedConnection>(session, target, std::move(module).error());
  }
  return (*module)->make_connection(session, target);
}

}  // namespace db::detail
