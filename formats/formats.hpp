#pragma once
// Readers of document formats: configuration files and template data sources. Each
// turns a document into a tree of tables (objects), lists, text, numbers, booleans and
// null; a document that does not parse fails with a description naming the line and
// column where the reader knows them.

#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.hpp"

namespace formats {

using Tree = nlohmann::json;

base::Result<Tree> read_toml(std::string_view text);
base::Result<Tree> read_json(std::string_view text);
base::Result<Tree> read_yaml(std::string_view text);
base::Result<Tree> read_ini(std::string_view text);
base::Result<Tree> read_ron(std::string_view text);
base::Result<Tree> read_json5(std::string_view text);

// The reader for a file extension ("toml", "json", "yaml", "yml", "ini", "ron",
// "json5"; compared exactly), or nullptr.
using Reader = base::Result<Tree> (*)(std::string_view);
Reader reader_for_extension(std::string_view ext);

}  // namespace formats
