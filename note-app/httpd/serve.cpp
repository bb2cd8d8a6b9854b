#include "note-app/httpd/serve.hpp"

#include <signal.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <memory>

#include "db/handle.hpp"
#include "i18n/setup.hpp"
#include "kit/response.hpp"
#include "logging/log.hpp"
#include "migration/migrator.hpp"
#include "note-app/client/client.hpp"
#include "note-app/configs.hpp"
#include "note-app/env/app.hpp"
#include "note-app/env/tpl.hpp"
#include "note-app/httpd/routes.hpp"
#include "note-app/httpd/site_templates.hpp"
#include "note-app/i18n.hpp"
#include "tpls/error_page.hpp"
#include "tpls/setup.hpp"
#include "user/setup.hpp"
#include "web/runtime.hpp"
#include "web/server.hpp"

namespace roro_vor::httpd::serve {

namespace {

constexpr std::string_view kTarget = "roro_vor::httpd::serve";

// Publishes, once, what the template service and the language packs read from their
// settings slots (steps 2 to 4 of start-up), in this order:
//   - template service: a context whose one entry "app" holds APP_TPL_CTX(), the
//     configured assets_prefix and the shared site template set TPLS (first use loads
//     it: "load templates failed"); the kit gets the 404 page rendered from them;
//   - language packs: the language bundle ("load language failed").
base::Status publish_service_settings(const Configs& config) {
  vellet::context::Context context;
  context.insert("app", APP_TPL_CTX());
  const auto& site = TPLS();
  if (!site.ok()) return base::Error("load templates failed").caused_by(site.error());
  auto templates =
      tpls::setup::SetupConf::register_conf({std::move(context), config.assets_prefix,
                                             std::make_shared<tpls::vellet::SharedVellet>(*site)});
  tpls::response::set_not_found_page(tpls::error_page::renderer(std::move(templates)));

  const auto& bundle = I18N_BUNDLE();
  if (!bundle.ok()) return base::Error("load language failed").caused_by(bundle.error());
  i18n::setup::SetupConf::register_conf({*bundle});
  return {};
}

// Connects the database of `database_url` with the data layer's defaults, logs "pool "
// and the pool at DEBUG for SQLite and applies every pending migration, then puts the
// database handle into `state` for the handlers, which reach it only by awaiting it. A
// connection failure is returned unchanged, a migration failure as "migrate database
// failed: " and the reason.
base::Status connect_database(const Configs& config, web::State& state) {
  db::Database db = KIV_TRY(db::Database::connect(config.database_url));
  if (db.backend() == db::Backend::Sqlite) KIV_DEBUG(kTarget, "pool {}", db.describe());
  KIV_TRY(migration::migrate(db));
  state.insert(db::Handle(std::move(db)));
  return {};
}

// The application state, the handlers' one source of process settings: the site
// template set, the account settings (the app secret), the local client and, once
// connected and migrated, the database.
base::Result<std::shared_ptr<const web::State>> application_state(const env::ConfStore& store,
                                                                  const Configs& config) {
  auto state = std::make_shared<web::State>();
  state->insert(*TPLS());
  state->insert(user::setup::SetupConf{config.app_secret});
  state->insert(client::LocalClient(client::LocalClientConf::from(store, config)));
  KIV_TRY(connect_database(config, *state));
  return std::shared_ptr<const web::State>(std::move(state));
}

// Runs as an ordinary completion handler on a runtime thread, not inside the signal
// handler: the signal set hands the signal over to the io_context. `_exit` ends the
// process at once, without the static destructors and exit handlers that would tear down
// process-wide values (the session cache, the database pool) under workers still serving.
// The log writes each line straight to the descriptor, so no record waits in a buffer.
void shut_down_now() {
  static constexpr char kLine[] = "signal received, starting graceful shutdown\n";
  ssize_t ignored = ::write(STDOUT_FILENO, kLine, sizeof kLine - 1);
  (void)ignored;
  ::_exit(0);
}

// The server's connection limits from the configuration store, so that files and
// KIVORA_ variables set them alike. A key that holds a table or a list is passed on as
// its JSON text, which the limits refuse with the key's name.
base::Result<web::ConnectionLimits> connection_limits(const env::ConfStore& store) {
  return web::ConnectionLimits::from_lookup(
      [&store](std::string_view key) -> std::optional<std::string> {
        auto it = store.tree().find(std::string(key));
        if (it == store.tree().end()) return std::nullopt;
        auto text = env::value_text(*it);
        if (!text.ok()) return it->dump();
        return std::move(text).value();
      });
}

}  // namespace

base::Status shutdown_signal(boost::asio::io_context& io) {
  auto signals = std::make_shared<boost::asio::signal_set>(io);
  boost::system::error_code ec;
  signals->add(SIGINT, ec);
  if (ec)
    return base::Error("failed to install Ctrl+C handler").caused_by(base::Error(ec.message()));
  signals->add(SIGTERM, ec);
  if (ec)
    return base::Error("failed to install signal handler").caused_by(base::Error(ec.message()));
  signals->async_wait([signals](const boost::system::error_code& error, int) {
    if (!error) shut_down_now();
  });
  return {};
}

base::Status serve() {
  web::Runtime* runtime = KIV_TRY(web::Runtime::build());
  const auto& config = CONFIG();
  if (!config.ok()) return config.error();
  KIV_TRY(publish_service_settings(*config));

  const auto& store = CONF();
  if (!store.ok()) return store.error();
  auto state = KIV_TRY(application_state(*store, *config));
  web::Service service = KIV_TRY(build_service(std::move(state), env::app::base_url()));

  auto addr = web::parse_socket_addr(config->listen);
  if (!addr.ok()) return base::Error("invalid listen addr").caused_by(addr.error());
  LISTENIN_ADDR().store(std::make_shared<const std::string>(addr->text()));
  // Watched before the socket listens: a client (or a test) that sees the port accept
  // may signal at once, and that signal must find the handler in place.
  KIV_TRY(shutdown_signal(runtime->io()));
  KIV_DEBUG(kTarget, "listening on {}", addr->text());
  auto limits = KIV_TRY(connection_limits(*store));
  auto server = KIV_TRY(web::Server::bind(*runtime, *addr, limits));
  // The address above is the configured one (port 0 lets the system choose): the port
  // clients can reach is told too, once the socket listens.
  if (server->local_port() != addr->port) {
    web::SocketAddr bound = *addr;
    bound.port = server->local_port();
    // URLs made from the listen address (upload and file URLs) must name that port.
    LISTENIN_ADDR().store(std::make_shared<const std::string>(bound.text()));
    KIV_DEBUG(kTarget, "listening on {}", bound.text());
  }
  return server->serve(std::move(service));
}

}  // namespace roro_vor::httpd::serve
