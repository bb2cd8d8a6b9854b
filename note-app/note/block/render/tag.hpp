#pragma once
// The HTML writer of the renderers: escaping, attribute text and opening tags.
//
// Notes are shown on public book pages on the same origin as the API, so whatever a
// note supplies is written as inert text: values are escaped, attributes whose names
// could carry script (event handlers, anything that is not a plain name) are left out,
// and link and image addresses with a scheme other than http, https or mailto are left
// out (an image source may also be a data:image/ URL).

#include <optional>
#include <string>
#include <string_view>

#include "note-app/note/block/render/attr.hpp"

namespace roro_vor::note::block::render::tag {

using attr::Attr;

// Appends `text` with & < > " ' / replaced by their character references.
void escape_html(std::string& out, std::string_view text);
std::string escape_html(std::string_view text);

// Whether an attribute of this name may be written: a letter, then letters, digits,
// "_", ":", ".", "-", and not starting with "on" (in any case).
bool safe_attr_name(std::string_view key);
// Whether `value` may be written under `key`: for href, src and data-src (the page's
// script moves data-src into src) only http, https, mailto and scheme-less addresses,
// and for src and data-src also data:image/ URLs. Other keys take any value.
bool safe_attr_value(std::string_view key, std::string_view value);

// Appends ` key="value"` with `value` escaped, or nothing when the name or the value is
// refused.
void write_attr(std::string& out, std::string_view key, std::string_view value);
// The same with a value that the renderer made itself and that must not be escaped
// (the placeholder image); the name is still checked.
void write_attr_raw(std::string& out, std::string_view key, std::string_view value);

struct Tag {
  std::optional<Attr> attrs;
  std::string name;
  bool self_close = false;

  // Appends "<name", the attribute text, " /" when self-closing, and ">".
  void render_opening(std::string& out) const;
};

}  // namespace roro_vor::note::block::render::tag
