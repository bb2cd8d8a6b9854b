#pragma once
// Readers of document formats: configuration files and template data sources. Each
// turns a document into a tree of tables (objects), lists, text, numbers, booleans and
// null; a document that does not parse fails with a description naming the line and
// column where the reader knows them.
//
// Documents may come from outside (a data source may be a URL), so every reader bounds
// what it takes and answers an error, never an exception, a crash or a hang:
// - a document larger than `kMaxDocumentBytes` is refused before it is read;
// - tables and lists nest at most `kMaxDepth` deep (the document itself is level 1);
// - a number the tree cannot hold (an integer literal past 64 bits in hexadecimal,
//   octal or binary, a float that overflows to infinity such as 1e400) is refused. A
//   decimal integer past 64 bits reads as a float, as JSON readers do; an integer -0
//   reads as 0 and a float -0.0 keeps its sign.

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string_view>

#include "base/error.hpp"

namespace formats {

using Tree = nlohmann::json;

inline constexpr std::size_t kMaxDocumentBytes = std::size_t{16} << 20;
inline constexpr int kMaxDepth = 128;

base::Result<Tree> read_toml(std::string_view text);
base::Result<Tree> read_json(std::string_view text);
// Aliases are expanded into copies; an alias inside the node it names is refused, and so
// is an expansion past `yaml_expansion_limit` (nodes plus bytes of text).
base::Result<Tree> read_yaml(std::string_view text);
// Indented lines are ordinary lines (no continuation values); a line may be at most
// `kMaxIniLineBytes` long.
base::Result<Tree> read_ini(std::string_view text);
base::Result<Tree> read_ron(std::string_view text);
base::Result<Tree> read_json5(std::string_view text);

inline constexpr std::size_t kMaxIniLineBytes = 64 * 1024;
// What the aliases of a YAML document of `document_bytes` may expand to: four times the
// document, and never less than 1 MiB, so a small file cannot grow into gigabytes.
std::size_t yaml_expansion_limit(std::size_t document_bytes);

// The reader for a file extension ("toml", "json", "yaml", "yml", "ini", "ron",
// "json5"; compared exactly), or nullptr.
using Reader = base::Result<Tree> (*)(std::string_view);
Reader reader_for_extension(std::string_view ext);

}  // namespace formats
