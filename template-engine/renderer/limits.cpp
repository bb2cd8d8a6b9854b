#include "template-engine/renderer/limits.hpp"

#include <fmt/format.h>

namespace vellet::renderer {

errors::Error depth_exceeded() {
  return errors::Error::msg(fmt::format(
      "Render nesting exceeds the limit of {} levels (recursive includes, macro calls or "
      "inheritance?)",
      kMaxRenderDepth));
}

errors::Error expression_depth_exceeded() {
  return errors::Error::msg(
      fmt::format("Expression nesting exceeds the limit of {} levels", kMaxExpressionDepth));
}

errors::Error out_of_memory() {
  return errors::Error::msg("Not enough memory to render the template");
}

}  // namespace vellet::renderer
