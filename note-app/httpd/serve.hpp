#pragma once
// The `httpd` subcommand: start-up in its fixed order, then serving until a signal.

#include "base/error.hpp"

namespace boost::asio {
class io_context;
}

namespace roro_vor::httpd::serve {

// Builds the runtime ("Failed building the Runtime"), the configuration record, the
// settings slots of the template service and the language packs (each published once,
// here), the application state (site templates, account settings, local client,
// database), the routers; parses the listen address
// ("invalid listen addr"), publishes it in LISTENIN_ADDR before binding, binds ("error
// binding to ...") and serves HTTP/1.1 and HTTP/2 until SIGINT or SIGTERM ends the
// process with status 0. Returns only with the failure that stopped it.
base::Status serve();

// Installs the watchers of Ctrl-C (SIGINT) and SIGTERM on `io` ("failed to install
// Ctrl+C handler", "failed to install signal handler"). The first signal prints "signal
// received, starting graceful shutdown" and ends the process with status 0 at once:
// requests in flight are cut, nothing is drained.
base::Status shutdown_signal(boost::asio::io_context& io);

}  // namespace roro_vor::httpd::serve
