#pragma once
// The built-in filters on arrays. Each takes an array only (anything else fails with the
// shared value message, type word "Vec<Value>"), never changes it, and returns new
// values built from copies of its elements.
//
// `attribute` arguments name a member inside each element in the dotted form of
// template variables ("author.name", "tags.0"). Positional arguments (the key "__") are
// never read.

#include "template-engine/builtins/filters.hpp"
#include "template-engine/errors.hpp"
#include "template-engine/value.hpp"

namespace vellet::builtins::filters::array {

using Fn = errors::Result<Value>(const Value& value, const Arguments& args);

Fn first;     // the first element; "" for an empty array
Fn last;      // the last element; "" for an empty array
Fn nth;       // the element at `n` (required); "" past the end or for an empty array
Fn join;      // the elements as output text, joined by `sep` ("")
Fn sort;      // stable, ascending by the element or its `attribute`
Fn unique;    // the first element of each key; strings compare lower-cased unless `case_sensitive`
Fn slice;     // elements from `start` (0) up to `end` (the length); negative counts from the end
Fn group_by;  // an object: each `attribute` (required) key text to its elements
Fn filter;    // elements whose `attribute` (required) equals `value`, or is not null
Fn map;       // the `attribute` (required) of each element that has one that is not null
Fn concat;    // the elements, then those of `with` (required) or `with` itself

}  // namespace vellet::builtins::filters::array
