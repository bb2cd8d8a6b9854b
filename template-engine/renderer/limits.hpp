#pragma once
// How deep a render may nest: bodies inside bodies, which every include, macro call,
// super() call, block, loop and condition adds to. Past the bound the render fails
// instead of exhausting the thread's stack (a template that includes itself, a macro
// that recurses without end).

#include "template-engine/errors.hpp"

namespace vellet::renderer {

inline constexpr int kMaxRenderDepth = 256;

// "Render nesting exceeds the limit of 256 levels (...)".
errors::Error depth_exceeded();

}  // namespace vellet::renderer
