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
