#include "template-engine/renderer/limits.hpp"

#include <fmt/format.h>
#include <pthread.h>

#include <algorithm>
#include <cstdint>

namespace vellet::renderer {

errors::Error depth_exceeded() {
  return errors::Error::msg(fmt::format(
      "Render nesting exceeds the limit of {} levels (recursive includes, macro calls or "
      "inheritance?)",
      kMaxRenderDepth));
}

namespace {

// The lowest stack address a render may reach on this thread; 0 when the bounds are
// unknown (the check then never fires, as before it existed).
std::uintptr_t stack_floor() {
  thread_local const std::uintptr_t floor = [] {
    std::uintptr_t low = 0;
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) != 0) return low;
    void* base = nullptr;
    std::size_t size = 0;
    if (pthread_attr_getstack(&attr, &base, &size) == 0 && base != nullptr) {
      constexpr std::size_t kReserve = std::size_t{512} << 10;
      low = reinterpret_cast<std::uintptr_t>(base) + std::min(kReserve, size / 4);
    }
    pthread_attr_destroy(&attr);
    return low;
  }();
  return floor;
}

}  // namespace

bool stack_nearly_exhausted() {
  // The stack grows down on every platform the server runs on.
  auto here = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
  return here < stack_floor();
}

errors::Error expression_depth_exceeded() {
  return errors::Error::msg(
      fmt::format("Expression nesting exceeds the limit of {} levels", kMaxExpressionDepth));
}

errors::Error out_of_memory() {
  return errors::Error::msg("Not enough memory to render the template");
}

}  // namespace vellet::renderer
