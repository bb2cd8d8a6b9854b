/*
 * Decodes the escapes of one JSON Pointer segment, for the segments that the path walk found to
 * hold a "~".
 */
#include "template-engine/renderer/value_path.hpp"

namespace vellet::renderer::value_path_detail {

std::optional<std::string> unescape_segment(std::string_view segment) {
  std::string out;
  for (std::size_t i = 0; i < segment.size(); ++i) {
    if (segment[i] != '~') {
      out += segment[i];
    } else if (i + 1 < segment.size() && (segment[i + 1] == '1' || segment[i + 1] == '0')) {
      // Each escape is consumed whole in one pass, so "~01" becomes "~1" and not "/".
      out += segment[++i] == '1' ? '/' : '~';
    } else {
      return std::nullopt;  // a lone "~" is not a valid pointer
    }
  }
  return out;
}

}  // namespace vellet::renderer::value_path_detail
