#include "template-engine/renderer/renderer.hpp"

#include <algorithm>

#include "template-engine/renderer/limits.hpp"
#include "template-engine/renderer/processor.hpp"
#include "template-engine/utils.hpp"

namespace vellet::renderer {

namespace {

constexpr std::size_t kInitialOutputBytes = 2000;

}  // namespace

errors::Result<std::string> Renderer::render() const {
  return or_out_of_memory([&]() -> errors::Result<std::string> {
    std::string buffer;
    // Room for what the template wrote last time and a little more, so that a page of
    // about the same size is written without the buffer moving.
    std::size_t last = template_.last_output_size.get();
    buffer.reserve(std::max<std::size_t>(kInitialOutputBytes, last + last / 16));
    BufferWriter out(buffer);
    KIV_TRY(render_to(out));
    auto text = utils::buffer_to_string(
        [] { return "converting rendered buffer to string"; }, out, buffer);
    if (text.ok()) template_.last_output_size.set(text->size());
    return text;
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
