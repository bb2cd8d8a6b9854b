/*
 * Turns template text into a `Template` record. The text is parsed and trimmed first, then one
 * recursive pass gathers the blocks and one flat pass over the top-level nodes gathers the
 * imports, the parent and the macros. The first failure ends the work and is returned in place of
 * the record.
 */
#include "template-engine/template.hpp"

#include <fmt/format.h>

#include <new>

#include "template-engine/parser/parser.hpp"
#include "template-engine/parser/whitespace.hpp"

namespace vellet {

namespace ast = parser::ast;
using errors::Error;

namespace {

// Depth first: a block before the blocks of its own body, siblings in source order.
errors::Result<void> find_blocks(const ast::Body& body, std::map<std::string, ast::Block>& blocks) {
  for (const ast::Node& n : body) {
    const auto* block = std::get_if<ast::node::Block>(&n);
    if (block == nullptr) continue;
    const std::string& name = block->block.name;
    // The map is shared by all levels and filled before descending, so a block nested in another
    // of the same name is a duplicate too.
    if (blocks.contains(name)) return Error::msg(fmt::format("Block `{}` is duplicated", name));
    blocks.emplace(name, block->block);
    KIV_TRY(find_blocks(block->block.body, blocks));
  }
  return {};
}

errors::Result<Template> collect(std::string_view name, std::optional<std::string> path,
                                 std::string_view text) {
  Template t;
  t.name = std::string(name);
  t.path = std::move(path);
  // Whitespace is removed before anything is collected, so the copies in `blocks` and `macros`
  // hold the same trimmed text as `nodes`.
  t.nodes = parser::remove_whitespace(KIV_TRY(parser::parse(text)));
  KIV_TRY(find_blocks(t.nodes, t.blocks));
  for (const ast::Node& n : t.nodes) {
    if (const auto* import = std::get_if<ast::node::ImportMacro>(&n)) {
      t.macro_imports.emplace_back(import->file, import->namespace_);
    } else if (const auto* extends = std::get_if<ast::node::Extends>(&n)) {
      t.parent = extends->name;
    } else if (const auto* macro = std::get_if<ast::node::MacroDefinition>(&n)) {
      const std::string& macro_name = macro->definition.name;
      if (t.macros.contains(macro_name)) {
        return Error::msg(fmt::format("Macro `{}` is duplicated", macro_name));
      }
      // The definition is copied, and its node stays in `nodes`.
      t.macros.emplace(macro_name, macro->definition);
    }
  }
  return t;
}

}  // namespace

errors::Result<Template> Template::create(std::string_view name, std::optional<std::string> path,
                                          std::string_view text) {
  // Covers the copying of blocks and macros as well as the parse, so running out of memory in
  // either comes back as an error result.
  try {
    return collect(name, std::move(path), text);
  } catch (const std::bad_alloc&) {
    return Error::msg(parser::kParseOutOfMemory);
  }
}

}  // namespace vellet
