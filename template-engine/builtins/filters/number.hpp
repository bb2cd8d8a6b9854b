#pragma once
// The built-in filters on numbers: rounding, plural endings and human-readable sizes.
// Each takes the piped value and the named arguments and returns a new value or a `Msg`
// error; none keeps state or reads positional arguments (the key "__").

#include "template-engine/builtins/filters.hpp"
#include "template-engine/errors.hpp"
#include "template-engine/value.hpp"

namespace vellet::builtins::filters::number {

using Fn = errors::Result<Value>(const Value& value, const Arguments& args);

// Any number rounded by `method` ("common": half away from zero, "ceil", "floor") at
// `precision` (i32, 0) decimals; a float, or null when the result is not finite.
Fn round;
// `singular` ("") when the number is 1 or -1, else `plural` ("s").
Fn pluralize;
// A non-negative integer of bytes in B, KB, MB, ... EB (powers of 1024): "1.50 KB".
Fn filesizeformat;

}  // namespace vellet::builtins::filters::number
