#pragma once
// Blocking HTTP GETs of the server's own downloads: the data sources of templates, the
// images of an export. Each caller brings its bounds and takes the body as it arrives.
// (Part of the HTTP kit, in the system's namespace `tpls::fetch`: see response.hpp.)
//
// Only http and https are fetched, redirects included; redirects are followed to http
// and https only. No signal is used for the time limits, so any thread may fetch.
//
// The HTTP client library is not linked into the server: the transfer code is a module
// of its own (fetch_module.hpp, note-app-fetch.so beside the binary), loaded at the
// first fetch, so that a server that fetches nothing starts without libcurl and the
// TLS, LDAP and SASL libraries under it.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace tpls::fetch {

// The bounds of one fetch. There is no default for the times: a fetch without them
// would wait on a silent host for ever.
struct Limits {
  std::chrono::milliseconds connect_timeout;
  std::chrono::milliseconds total_timeout;
  long max_redirects = 10;
};

// Takes each piece of the body, in order, whatever the status. Answering false ends the
// transfer, which then ends with a failure; the sink keeps its own reason.
using Sink = std::function<bool(std::string_view piece)>;

// How a transfer ended.
struct Outcome {
  // The status of the last reply, 0 when no reply head arrived.
  long status = 0;
  // Set when the transfer did not complete (refused, timed out, a protocol other than
  // http or https, the sink ended it …): the client's text for why.
  std::optional<std::string> failure;
};

// GETs `url` into `sink`. Fails only when no transfer could be attempted: "load fetch
// module failed" over the loader's error, or "no HTTP client".
base::Result<Outcome> get(const std::string& url, const Limits& limits, const Sink& sink);

}  // namespace tpls::fetch
