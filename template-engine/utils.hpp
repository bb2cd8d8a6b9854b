#pragma once
// Helpers shared by the renderer and the built-ins: HTML escaping, and rendering into a
// temporary buffer that must come out as UTF-8 text.

#include <string>
#include <string_view>

#include "base/utf8.hpp"
#include "template-engine/errors.hpp"
#include "template-engine/writer.hpp"

namespace vellet::utils {

// Replaces & < > " ' / by "&amp;" "&lt;" "&gt;" "&quot;" "&#x27;" "&#x2F;"; every other
// byte, non-ASCII ones included, is copied unchanged.
std::string escape_html(std::string_view text);
// The same, appended to `out`.
void escape_html_into(std::string& out, std::string_view text);

// The registry's escape function type.
using EscapeFn = std::string (*)(std::string_view);

// The bytes as text when they are valid UTF-8; otherwise a `Utf8Conversion` error whose
// context text is `context()`, which is called only then.
template <class ContextFn>
errors::Result<std::string> buffer_to_string(ContextFn&& context, std::string buffer);

// The same for the buffer that `writer` filled, whose checked ranges are not read again;
// the text is moved out of `buffer`.
template <class ContextFn>
errors::Result<std::string> buffer_to_string(ContextFn&& context, const BufferWriter& writer,
                                             std::string& buffer);

// Runs `render` on an empty buffer (its error is returned unchanged), then turns the
// buffer into text as `buffer_to_string` does.
template <class ContextFn, class RenderFn>
errors::Result<std::string> render_to_string(ContextFn&& context, RenderFn&& render) {
  std::string buffer;
  BufferWriter writer(buffer);
  errors::Result<void> done = render(writer);
  if (!done.ok()) return std::move(done).error();
  return buffer_to_string(context, writer, buffer);
}

template <class ContextFn>
errors::Result<std::string> buffer_to_string(ContextFn&& context, const BufferWriter& writer,
                                             std::string& buffer) {
  std::size_t valid = writer.utf8_valid_up_to();
  if (valid != buffer.size()) {
    return errors::Error::utf8_conversion_error(errors::Utf8Error(valid), context());
  }
  return std::move(buffer);
}

template <class ContextFn>
errors::Result<std::string> buffer_to_string(ContextFn&& context, std::string buffer) {
  std::size_t valid = base::utf8_valid_up_to(buffer);
  if (valid != buffer.size()) {
    return errors::Error::utf8_conversion_error(errors::Utf8Error(valid), context());
  }
  return buffer;
}

}  // namespace vellet::utils
