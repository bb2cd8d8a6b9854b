#pragma once
// A parsed template: its syntax tree after whitespace control, and what the registry
// and the renderer need without walking the tree again (the parent, the macro imports,
// the top-level macros and the blocks).

#include <atomic>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "template-engine/errors.hpp"
#include "template-engine/parser/ast.hpp"

namespace vellet {

// The size of a template's last rendered text, so that the next render of it starts
// with room for as much: a growing buffer would otherwise be copied a dozen times on a
// large page, and each new stretch of memory paid for in page faults. Renders of one
// template on several threads share it; any of their sizes is as good a guess.
class OutputSizeHint {
 public:
  OutputSizeHint() = default;
  OutputSizeHint(const OutputSizeHint& other) : bytes_(other.get()) {}
  OutputSizeHint& operator=(const OutputSizeHint& other) {
    bytes_.store(other.get(), std::memory_order_relaxed);
    return *this;
  }
  std::size_t get() const { return bytes_.load(std::memory_order_relaxed); }
  void set(std::size_t bytes) const { bytes_.store(bytes, std::memory_order_relaxed); }

 private:
  mutable std::atomic<std::size_t> bytes_{0};
};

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
  // Kept by the renderer: how much the last successful render into text wrote.
  OutputSizeHint last_output_size;

  // Parses `text`, applies whitespace control and collects the record. Fails with the
  // parse error, or with "Block `{}` is duplicated" / "Macro `{}` is duplicated" (the
  // block test first). `ancestors` and `block_chains` come back empty.
  // Running out of memory fails with "Not enough memory to parse the template".
  static errors::Result<Template> create(std::string_view name, std::optional<std::string> path,
                                         std::string_view text);
};

}  // namespace vellet
