#pragma once
// Conversions between JSON values and the engine's values (internal to the runner).
//
// Reading a script's value is bounded so that a hostile value cannot hang or exhaust the
// thread that reads it: only plain data is read (proxies, getters and setters are refused
// rather than run, so reading runs no script code), its size is counted against a budget
// before anything is built, and the deadline of the call still holds.

#include <js/TypeDecls.h>

#include <chrono>
#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>

#include "base/error.hpp"

namespace scripting::detail {

// Makes the engine value of `v` in the current realm; false with `error` set on failure.
bool to_js(JSContext* cx, const nlohmann::json& v, JS::MutableHandleValue out, std::string& error);

struct ReadLimits {
  size_t bytes;  // what the JSON value may take, counted roughly as it would be held
  std::chrono::steady_clock::time_point deadline;
};

// Texts of the refusals, for callers and tests.
inline constexpr std::string_view kTooLarge = "the script's value is too large to convert";
inline constexpr std::string_view kTooDeep = "value nested too deeply";
inline constexpr std::string_view kProxy = "the script's value holds a proxy";
inline constexpr std::string_view kAccessor = "the script's value holds a getter or setter";
inline constexpr std::string_view kUnsupported = "unsupport value type";
inline constexpr std::string_view kTimeLimit = "the script ran past its time limit";

// Reads a script's value as JSON.
base::Result<nlohmann::json> from_js(JSContext* cx, JS::HandleValue v, const ReadLimits& limits);

}  // namespace scripting::detail
