/*
 * Loads the transfer module by name and calls through its function table. Trouble before a
 * transfer becomes an error here; trouble during one travels inside the Outcome.
 */
#include "kit/fetch.hpp"

#include "base/module.hpp"
#include "kit/fetch_module.hpp"

namespace tpls::fetch {

base::Result<const FetchModule*> load_module(std::string_view name) {
  auto module = base::module::load_table<FetchModule>(name, kFetchModuleVersion);
  if (!module.ok()) return base::Error("load fetch module failed").caused_by(module.error());
  return module;
}

base::Result<Outcome> get(const std::string& url, const Limits& limits, const Sink& sink) {
  const FetchModule* module = KIV_TRY(load_module(kFetchModuleName));
  std::optional<Outcome> outcome = module->get(url, limits, sink);
  // An empty optional means no transfer was attempted, unlike an Outcome with `failure` set.
  if (!outcome) return base::Error("no HTTP client");
  return *std::move(outcome);
}

}  // namespace tpls::fetch
