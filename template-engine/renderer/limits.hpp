#pragma once
// How deep a render may nest: macro calls, includes, blocks and super() calls inside one
// another. Past the bound the render fails instead of exhausting the thread's stack (a
// template that includes itself, a macro that recurses without end). Loops and
// conditions do not count: one template nests them only as deep as the parser allows.
// Whatever the counts, a render also fails, with the same errors, when the stack of the
// thread it runs on is nearly used up.

#include <new>
#include <stdexcept>

#include "template-engine/errors.hpp"

namespace vellet::renderer {

inline constexpr int kMaxRenderDepth = 256;

// "Render nesting exceeds the limit of 256 levels (...)".
errors::Error depth_exceeded();

// Whether the running thread's stack has less room left than a level of rendering may
// take (the lesser of 512 KiB and a quarter of the stack). Each thread learns its
// stack's bounds once.
bool stack_nearly_exhausted();

// How deep expressions may nest while one render runs, counted across bodies: operands
// in parentheses, arguments holding calls, conditions inside conditions, and the
// expression that calls each macro. Chains of operators of one level ("1 + 1 + ...",
// "a or b or ...") are evaluated by loops and count as one level however long they are.
// The deepest expression the parser accepts (some 490 parentheses) stays within it; a
// level costs up to 2 KiB of stack in a release build and 13 KiB in a sanitizer build,
// so with the bodies' bound a render stays within 8 MiB of stack in either.
inline constexpr int kMaxExpressionDepth = 512;

// "Expression nesting exceeds the limit of 512 levels".
errors::Error expression_depth_exceeded();

// "Not enough memory to render the template": a render whose memory ran out (a value,
// a filter's result or the output too large to hold) fails with it instead of ending
// the process.
errors::Error out_of_memory();

// What `run` returns, or `out_of_memory()` when it runs out of memory.
template <class Run>
auto or_out_of_memory(Run&& run) -> decltype(run()) {
  try {
    return run();
  } catch (const std::bad_alloc&) {
    return out_of_memory();
  } catch (const std::length_error&) {  // a text or a list beyond its maximum size
    return out_of_memory();
  }
}

// One level of expression nesting, counted in `depth` for as long as it lives.
class ExpressionLevel {
 public:
  explicit ExpressionLevel(int& depth) : depth_(depth) { ++depth_; }
  ~ExpressionLevel() { --depth_; }
  ExpressionLevel(const ExpressionLevel&) = delete;
  ExpressionLevel& operator=(const ExpressionLevel&) = delete;
  bool exceeded() const { return depth_ > kMaxExpressionDepth; }

 private:
  int& depth_;
};

}  // namespace vellet::renderer
