#pragma once
// Which macros a template can call under which namespace, fixed once per render.

#include <map>
#include <string>
#include <string_view>
#include <utility>

#include "template-engine/errors.hpp"
#include "template-engine/parser/ast.hpp"
#include "template-engine/template.hpp"

namespace vellet::vellet {
class Vellet;
}

namespace vellet::renderer::macros {

class MacroCollection {
 public:
  // The namespaces of `tpl`, of every template it imports macros from and of its
  // ancestors. Fails with the registry's not-found error for a missing template.
  static errors::Result<MacroCollection> from_original_template(const Template& tpl,
                                                                const vellet::Vellet& registry);
  // Records the namespaces of `tpl` (once per template, which also ends import cycles).
  errors::Result<void> add_macros_from_template(const vellet::Vellet& registry,
                                                const Template& tpl);

  struct Found {
    std::string_view file;  // the template that defines the macro
    const parser::ast::MacroDefinition* definition;
  };
  errors::Result<Found> lookup_macro(std::string_view template_name, std::string_view namespace_,
                                     std::string_view macro_name) const;

 private:
  // namespace -> (file name, template); "self" names a template's own macros.
  using NamespaceMap =
      std::map<std::string_view, std::pair<std::string_view, const Template*>, std::less<>>;
  errors::Result<void> add(const vellet::Vellet& registry, const Template& tpl, int depth);

  std::map<std::string_view, NamespaceMap, std::less<>> namespaces_;
};

}  // namespace vellet::renderer::macros
