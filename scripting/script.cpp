#include "scripting/script.hpp"

#include "base/module.hpp"
#include "scripting/script_module.hpp"

namespace scripting {

namespace detail {

base::Result<const ScriptModule*> load_script_module(std::string_view name) {
  auto module = base::module::load_table<ScriptModule>(name, kScriptModuleVersion);
  if (!module.ok()) {
    return base::Error("load script module failed", kInitRuntime).caused_by(module.error());
  }
  return module;
}

}  // namespace detail

base::Result<nlohmann::json> run_script(std::string_view source, std::string_view file_name,
                                        const std::vector<Global>& globals, const Limits& limits) {
  // The engine is a module of its own: a process that runs no script never loads it.
  auto deadline = std::chrono::steady_clock::now() + limits.deadline;
  const detail::ScriptModule* module =
      KIV_TRY(detail::load_script_module(detail::kScriptModuleName));
  return module->run_script(source, file_name, globals, limits, deadline);
}

}  // namespace scripting
