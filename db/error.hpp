#pragma once
// Errors of the data layer. Every one carries the kind tag `kDatabaseError`, which
// `base::Error::has_kind` finds through any context added above it, and a message that
// starts with the display prefix of its class ("Type Error: unexpected value ...").
//
// Messages never hold bound values: they carry the database's own text (which may
// quote a conflicting key, as servers do) or our description of what went wrong.

#include <string_view>

#include "base/error.hpp"

namespace db {

// The kind tag of every data-layer error.
inline constexpr std::string_view kDatabaseError = "database";

enum class ErrorKind {
  Connection,  // "Connection Error: ": no connection, a bad URL, an exhausted pool
  Execution,   // "Execution Error: ": a statement without result rows failed
  Query,       // "Query Error: ": a statement with result rows failed, a missing column
  Type,        // "Type Error: ": a value of the wrong type or out of range was read
  Json,        // "Json Error: ": a JSON column did not parse
  Custom,      // "Custom Error: ": a failure described by the layer's callers (migrations)
};

std::string_view display_prefix(ErrorKind kind);

// An error whose message is the display prefix of `kind` followed by `text`.
base::Error error(ErrorKind kind, std::string_view text);

}  // namespace db
