#pragma once
// A parsed template: its syntax tree after whitespace control, and what the registry
// and the renderer need without walking the tree again (the parent, the macro imports,
// the top-level macros and the blocks).

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "template-engine/errors.hpp"
#include "template-engine/parser/ast.hpp"

namespace vellet {

struct Template {
  std::string name;                   // the registry key, as given
  std::optional<std::string> path;    // the file the text came from, when the caller gave one
  parser::ast::Body nodes;            // top-level nodes, whitespace control applied
  std::optional<std::string> parent;  // the extends tag's template name
  // (file, namespace) of each import tag, in source order.
  std::vector<std::pair<std::string, std::string>> macro_imports;
  // Copies of the macro definitions at the top level of `nodes`.
  std::map<std::string, parser::ast::MacroDefinition> macros;
  // Copies of the blocks at the top level of `nodes` and, at any depth, in the bodies of
  // such blocks (not those inside ifs, loops, filter sections or macros).
  std::map<std::string, parser::ast::Block> blocks;
  // Filled by the registry: the parent, the parent's parent, ... up to the root.
  std::vector<std::string> ancestors;
  // Filled by the registry: for each block name, its definitions along the chain (this
  // template's first), each with the name of the template that defines it.
  std::map<std::string, std::vector<std::pair<std::string, parser::ast::Block>>> block_chains;

  // Parses `text`, applies whitespace control and collects the record. Fails with the
  // parse error, or with "Block `{}` is duplicated" / "Macro `{}` is duplicated" (the
  // block test first). `ancestors` and `block_chains` come back empty.
  // Running out of memory fails with "Not enough memory to parse the template".
  static errors::Result<Template> create(std::string_view name, std::optional<std::string> path,
                                         std::string_view text);
};

}  // namespace vellet
