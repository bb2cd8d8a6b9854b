#include "template-engine/renderer/renderer.hpp"

#include "template-engine/renderer/limits.hpp"
#include "template-engine/renderer/processor.hpp"
#include "template-engine/utils.hpp"

namespace vellet::renderer {

errors::Result<std::string> Renderer::render() const {
  return or_out_of_memory([&]() -> errors::Result<std::string> {
    std::string buffer;
    buffer.reserve(2000);
    BufferWriter out(buffer);
    KIV_TRY(render_to(out));
    return utils::buffer_to_string([] { return "converting rendered buffer to string"; }, out,
                                   buffer);
  });
}

// Out of memory outside the nodes (collecting the macros, the buffer itself) fails the
// same way as inside them, only without a location.
errors::Result<void> Renderer::render_to(Writer& out) const {
  return or_out_of_memory([&]() -> errors::Result<void> {
    auto processor = processor::Processor::create(template_, registry_, context_, escape_);
    if (!processor.ok()) return std::move(processor).error();
    return processor->render(out);
  });
}

}  // namespace vellet::renderer
