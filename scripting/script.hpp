#pragma once
// Runs short JavaScript programs of templates in an embedded engine.
//
// Calls run on a few script threads of their own (each with a known stack size and one
// engine context, made on its first call and kept); the caller waits for the result, so
// memory stays bounded however many threads render, and a process that runs no script
// starts no engine: the engine is a module, note-app-script.so beside the binary, loaded
// by the first call (which fails with kInitRuntime when it cannot be loaded).
//
// Every call gets a fresh global object, so nothing one call defines is visible to the
// next. A call runs as strict global code, its promise jobs included, under a deadline
// that counts from the call (loading the module and the wait for a script thread
// included) and a cap on what the call itself holds in the engine. Scripts see only the
// language's own objects.

#include <chrono>
#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"

namespace scripting {

struct Limits {
  std::chrono::milliseconds deadline{5000};
  // What the call may hold in the engine; texts built by repeat, padStart, padEnd and
  // join's separators may not pass half as many characters. The value read back is
  // bounded by it too.
  size_t heap_bytes = size_t{64} << 20;
};

// Error kinds, to tell where a call failed.
inline constexpr std::string_view kInitRuntime = "script.init_runtime";
inline constexpr std::string_view kInitContext = "script.init_context";
inline constexpr std::string_view kArgument = "script.argument";
inline constexpr std::string_view kExecute = "script.execute";
// No script thread could take the call: too many were waiting, or none was free before
// the deadline.
inline constexpr std::string_view kBusy = "script.busy";

// One global variable of a call: its name and value.
using Global = std::pair<std::string, const nlohmann::json*>;

// Runs `source` as strict global code under `file_name` with `globals` defined, and
// converts its completion value to JSON. Arguments are converted as numbers, strings,
// arrays and objects; integers fitting 32 bits stay integers, wider ones up to the
// largest signed 64-bit value become numbers, larger unsigned ones fail. The value comes
// back with integers as integers, other numbers as floats (NaN and infinities as null),
// objects with all own string-named properties sorted by name; functions, symbols and
// big integers fail. Only plain data is read back: proxies, getters and setters, values
// nested deeper than 200 and values larger than the heap cap fail rather than run or
// grow. Failures carry one of the kinds above.
base::Result<nlohmann::json> run_script(std::string_view source, std::string_view file_name,
                                        const std::vector<Global>& globals,
                                        const Limits& limits = {});

}  // namespace scripting
