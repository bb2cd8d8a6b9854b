/*
 * Scans a variable path once from left to right and collects the bracket contents that must be
 * looked up as paths, with the index test deciding which to drop. The results are views into
 * `path`, so its text must outlive them.
 */
#include "template-engine/renderer/square_brackets.hpp"

#include <charconv>
#include <cstdint>

namespace vellet::renderer::square_brackets {

namespace {

bool is_plain_index(std::string_view text) {
  // An unsigned `from_chars` takes no sign, so "+1" parses only once stripped, while "-1" fails
  // and counts as a path.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  std::uint64_t index = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), index);
  // An index too large for a machine word is not an index either.
  return !text.empty() && ec == std::errc() && end == text.data() + text.size();
}

}  // namespace

std::vector<std::string_view> pull_out_square_bracket(std::string_view path) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < path.size()) {
    if (path[i] != '[') {
      ++i;
      continue;
    }
    if (i + 1 < path.size() && (path[i + 1] == '"' || path[i + 1] == '\'')) {
      i += 2;
      continue;
    }
    std::size_t start = i + 1;
    // For "a[b[c]]" the depth runs 1, 2, 1, 0, so the inner "]" does not end the contents.
    int nesting = 1;
    std::size_t j = start;
    for (; j < path.size(); ++j) {
      if (path[j] == '[') ++nesting;
      if (path[j] == ']' && --nesting == 0) break;
    }
    if (j >= path.size()) break;
    std::string_view inner = path.substr(start, j - start);
    if (!is_plain_index(inner)) out.push_back(inner);
    i = j + 1;
  }
  return out;
}

}  // namespace vellet::renderer::square_brackets
