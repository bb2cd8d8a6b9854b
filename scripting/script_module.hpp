#pragma once
// The interface between run_script (script.cpp) and the script engine's module
// (script_engine.cpp with script_value.cpp and script_threads.cpp, built as
// note-app-script.so beside the note-app binary): one C symbol that hands out the table of
// the module's functions. Both sides are built together from this tree, so the table may
// carry C++ types; its version guards against a module left over from another build.

#include <chrono>
#include <nlohmann/json.hpp>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "scripting/script.hpp"

namespace scripting::detail {

inline constexpr int kScriptModuleVersion = 1;
// The module's name (base/module.hpp: its file and entry follow from it).
inline constexpr std::string_view kScriptModuleName = "script";

struct ScriptModule {
  int version;
  // run_script with the deadline made absolute by the caller, so that loading the module
  // counts against the call's time too.
  base::Result<nlohmann::json> (*run_script)(std::string_view source, std::string_view file_name,
                                             const std::vector<Global>& globals,
                                             const Limits& limits,
                                             std::chrono::steady_clock::time_point deadline);
};

// Loads the module `name` (run_script passes kScriptModuleName), once; when it cannot,
// answers a failure of kind kInitRuntime caused by the loader's error.
base::Result<const ScriptModule*> load_script_module(std::string_view name);

}  // namespace scripting::detail
