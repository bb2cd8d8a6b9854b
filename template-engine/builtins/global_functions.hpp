#pragma once
// The built-in template functions. Each takes the named arguments of the call (plus the
// render context's "__" entries, which none reads) and returns a new value or a `Msg`
// error; none keeps state. Positional arguments (the key "__") are never read.

#include "template-engine/builtins/filters.hpp"
#include "template-engine/errors.hpp"
#include "template-engine/value.hpp"

namespace vellet::builtins::functions {

// The integers from `start` (0) below `end` (required) in steps of `step_by` (1), all
// non-negative. A step of 0 and lists longer than a million numbers fail.
errors::Result<Value> range(const Arguments& args);

// The current time as RFC 3339 text in the local zone, or in UTC when `utc` is true
// ("+00:00"); with `timestamp` true the whole seconds since the epoch instead.
errors::Result<Value> now(const Arguments& args);

// Always fails, with `message` (required) as the error's text.
errors::Result<Value> throw_(const Arguments& args);

// An integer drawn uniformly from `start` (0) up to but excluding `end` (required), both
// signed 64-bit, from a generator of the calling thread seeded by the operating system.
errors::Result<Value> get_random(const Arguments& args);

// The environment variable `name` (required), else `default`, else an error. Variables
// whose lower-cased name starts with "kivora_" hold the server's own settings and
// secrets: templates, which users write and publish, read them as unset.
errors::Result<Value> get_env(const Arguments& args);

}  // namespace vellet::builtins::functions
