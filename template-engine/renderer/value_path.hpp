#pragma once
// Resolving dotted paths and JSON Pointers inside values.

#include <optional>
#include <string_view>

#include "template-engine/value.hpp"

namespace vellet::renderer {

// The value a JSON Pointer (RFC 6901) leads to inside `root`, or null: object members by
// exact key, array elements by a decimal index without sign or leading zeros; "~1" and
// "~0" stand for "/" and "~".
const Value* resolve_pointer(const Value& root, std::string_view pointer);

// The value the dotted `tail` leads to inside `root`, as `get_json_pointer(tail)` would
// read it, without building the pointer text when the tail holds no double quote.
const Value* resolve_dotted(const Value& root, std::string_view tail);

// `value_by_pointer`: the part of the handle's value that `tail` leads to; a reference
// when the handle refers, an owned copy of the part when the handle owns its value.
std::optional<ValueHandle> value_by_pointer(std::string_view tail, const ValueHandle& handle);

// The same over a value that is owned elsewhere (`owned_by_frame` false: refer to the
// part) or by a frame whose contents are handed out as copies (true: copy the part).
std::optional<ValueHandle> part_of(const Value& base, bool owned_by_frame, std::string_view tail);

}  // namespace vellet::renderer
