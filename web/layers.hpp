#pragma once
// The two layers that wrap every reply of the server, the fallback and 405s included.

#include "web/context.hpp"

namespace web {

// Request trace: enters the request span (method, URI, HTTP version; only when DEBUG is
// on for its target) and logs "started processing request" and "finished processing
// request" (latency, status) at DEBUG; a 5xx reply is also logged as "response failed"
// at ERROR. A handler that throws is answered 500 here. Headers are never logged.
Service trace_layer(Service inner);

// CORS for any origin: every OPTIONS request, on any path, is answered here with 200, an
// empty body, "access-control-allow-origin: *", "access-control-allow-methods:
// GET,POST,OPTIONS,PUT" and three "vary" values; every other reply gets the allow-origin
// and vary headers added. No request headers, credentials or preflight cache time are
// allowed.
Service cors_layer(Service inner);

}  // namespace web
