#pragma once
// The built-in tests of "x is name(args)". Each first checks how many arguments it got,
// then (all but `defined` and `undefined`) that the tested variable exists, and answers
// true or false or fails with a `Msg` error; none keeps state. Arguments are positional.

#include <cstddef>
#include <string_view>
#include <vector>

#include "template-engine/errors.hpp"
#include "template-engine/value.hpp"

namespace vellet::builtins::testers {

// Nothing when `count` arguments are allowed; else "Tester `{name}` was called with some
// args but this test doesn't take args" (max 0) or "Tester `{name}` was called with
// {count} args, the max number is {max}".
errors::Result<void> number_args_allowed(std::string_view name, std::size_t max, std::size_t count);

using Fn = errors::Result<bool>(const Value* value, const std::vector<Value>& args);

Fn defined;        // a value is present
Fn undefined;      // no value is present
Fn odd;            // a number whose remainder by 2 is not zero (3.5 is odd)
Fn even;           // a number that is not odd; non-numbers fail with the `odd` text
Fn string;         // a text
Fn number;         // a number of any representation
Fn object;         // an object
Fn iterable;       // an array or an object (texts are not)
Fn divisibleby;    // a number whose remainder by the argument is zero (never for 0)
Fn starting_with;  // a text that begins with the text argument
Fn ending_with;    // a text that ends with the text argument
Fn containing;     // a substring of a text, an element of an array, a key of an object
Fn matching;       // a text in which the regular expression argument matches somewhere

}  // namespace vellet::builtins::testers
