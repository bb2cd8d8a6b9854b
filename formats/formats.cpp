/*
 * Picks a reader by file extension and holds the size and depth limits, with their messages, that
 * readers share.
 */
#include "formats/formats.hpp"

#include <algorithm>
#include <string>

#include "formats/limits.hpp"

namespace formats {

namespace limits {

base::Status check_size(std::string_view text) {
  // A document of exactly 16777216 bytes is still accepted.
  if (text.size() <= kMaxDocumentBytes) return {};
  return base::Error("document too large: " + std::to_string(text.size()) + " bytes (at most " +
                     std::to_string(kMaxDocumentBytes) + ")");
}

std::string too_deep() { return "nesting deeper than " + std::to_string(kMaxDepth) + " levels"; }

}  // namespace limits

std::size_t yaml_expansion_limit(std::size_t document_bytes) {
  // The two bounds meet at 262144 bytes: a smaller document gets 1048576, and one of 1 MiB gets 4
  // MiB.
  return std::max<std::size_t>(std::size_t{1} << 20, 4 * document_bytes);
}

Reader reader_for_extension(std::string_view ext) {
  if (ext == "toml") return &read_toml;
  if (ext == "json") return &read_json;
  if (ext == "yaml" || ext == "yml") return &read_yaml;
  if (ext == "ini") return &read_ini;
  if (ext == "ron") return &read_ron;
  if (ext == "json5") return &read_json5;
  return nullptr;
}

}  // namespace formats
