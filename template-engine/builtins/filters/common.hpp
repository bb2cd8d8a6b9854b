#pragma once
// The built-in filters on single values of any kind: JSON text, output text, a member
// of an object, lengths and reversal. Each takes the piped value and the named
// arguments and returns a new value or a `Msg` error; none keeps state or reads
// positional arguments (the key "__").

#include "template-engine/builtins/filters.hpp"
#include "template-engine/errors.hpp"
#include "template-engine/value.hpp"

namespace vellet::builtins::filters::common {

using Fn = errors::Result<Value>(const Value& value, const Arguments& args);

// The value as JSON text, members in key order, non-ASCII unescaped; indented by two
// spaces when `pretty` is the boolean true, else compact.
Fn json_encode;
// The value as template output shows it (null as "", arrays as "[a, b]").
Fn as_str;
// The member `key` (required) of an object, else `default`, else an error.
Fn get;
// Code points of a text, elements of an array or members of an object.
Fn length;
// A text's code points or an array's elements in reverse order.
Fn reverse;

}  // namespace vellet::builtins::filters::common
