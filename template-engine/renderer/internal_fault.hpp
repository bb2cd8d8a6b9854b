#pragma once
// Faults that correct use of the engine cannot reach: the program stops with the text.

namespace vellet::renderer {

[[noreturn]] void internal_fault(const char* text);

}  // namespace vellet::renderer
