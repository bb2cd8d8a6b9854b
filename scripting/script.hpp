#pragma once
// Runs short JavaScript programs of templates in an embedded engine.
//
// Every call gets a fresh global object, so nothing one call defines is visible to the
// next; the engine context behind it is made once per thread, on first use, and kept.
// A call runs as strict global code under a deadline (enforced by an interrupt from a
// watchdog) and a heap cap. Scripts see only the language's own objects.

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.hpp"

namespace scripting {

struct Limits {
  std::chrono::milliseconds deadline{5000};
  size_t heap_bytes = size_t{64} << 20;
};

// Error kinds, to tell where a call failed.
inline constexpr std::string_view kInitRuntime = "script.init_runtime";
inline constexpr std::string_view kInitContext = "script.init_context";
inline constexpr std::string_view kArgument = "script.argument";
inline constexpr std::string_view kExecute = "script.execute";

// One global variable of a call: its name and value.
using Global = std::pair<std::string, const nlohmann::json*>;

// Runs `source` as strict global code under `file_name` with `globals` defined, and
// converts its completion value to JSON. Arguments are converted as numbers, strings,
// arrays and objects; integers fitting 32 bits stay integers, wider ones up to the
// largest signed 64-bit value become numbers, larger unsigned ones fail. The value comes
// back with integers as integers, other numbers as floats (NaN and infinities as null),
// objects with all own string-named properties sorted by name; functions, symbols and
// big integers fail. Failures carry one of the kinds above.
base::Result<nlohmann::json> run_script(std::string_view source, std::string_view file_name,
                                        const std::vector<Global>& globals,
                                        const Limits& limits = {});

}  // namespace scripting
