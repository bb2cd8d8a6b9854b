/*
 * Prints the text to standard error and aborts, so callers need no fallback path.
 */
#include "template-engine/renderer/internal_fault.hpp"

#include <cstdio>
#include <cstdlib>

namespace vellet::renderer {

void internal_fault(const char* text) {
  std::fprintf(stderr, "template engine internal fault: %s\n", text);
  std::abort();
}

}  // namespace vellet::renderer
