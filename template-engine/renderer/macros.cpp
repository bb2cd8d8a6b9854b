/*
 * Collects, for each template a render may call macros from, a map from namespace to defining
 * template, and answers lookups from it. The collection walks imports and ancestors recursively
 * and copies what they offer into the importing template's own map, so a lookup needs no further
 * walk. Names are kept as views and templates as pointers, so the templates must outlive the
 * collection.
 */
#include "template-engine/renderer/macros.hpp"

#include <fmt/format.h>

#include "template-engine/registry.hpp"
#include "template-engine/renderer/limits.hpp"

namespace vellet::renderer::macros {

errors::Result<MacroCollection> MacroCollection::from_original_template(
    const Template& tpl, const vellet::Vellet& registry) {
  MacroCollection out;
  KIV_TRY(out.add_macros_from_template(registry, tpl));
  return out;
}

errors::Result<void> MacroCollection::add_macros_from_template(const vellet::Vellet& registry,
                                                               const Template& tpl) {
  return add(registry, tpl, 0);
}

errors::Result<void> MacroCollection::add(const vellet::Vellet& registry, const Template& tpl,
                                          int depth) {
  if (namespaces_.contains(tpl.name)) return {};
  // Chains of imports and ancestors are walked by recursion: bound it like a render.
  if (depth >= kMaxRenderDepth) return depth_exceeded();
  // The template is entered before its imports are followed, so that each one is
  // collected once and a cycle of imports ends where it comes back: the template met
  // again lends what has been collected of it so far.
  NamespaceMap& own = namespaces_[tpl.name];
  // A template without macros gets no "self" here, which leaves room for take_missing to supply
  // one.
  if (!tpl.macros.empty()) own["self"] = {tpl.name, &tpl};
  auto take_missing = [&](const Template& other) -> errors::Result<void> {
    KIV_TRY(add(registry, other, depth + 1));
    const NamespaceMap& theirs = namespaces_.at(other.name);
    // A template that imports itself would otherwise insert into the map it is iterating. For
    // others, insert keeps the entries already present.
    if (&theirs != &own) {
      for (const auto& entry : theirs) own.insert(entry);
    }
    return {};
  };
  for (const auto& [file, namespace_] : tpl.macro_imports) {
    const Template* imported = KIV_TRY(registry.get_template(file));
    // A direct import replaces an entry of the same name that an earlier import passed on. It is
    // recorded before the recursion, so a cycle that comes back here already sees it.
    own.insert_or_assign(namespace_, std::pair{std::string_view(imported->name), imported});
    KIV_TRY(take_missing(*imported));
  }
  // Ancestors come after imports, nearest first, so they only fill namespaces that are still free.
  for (const std::string& ancestor_name : tpl.ancestors) {
    const Template* ancestor = KIV_TRY(registry.get_template(ancestor_name));
    KIV_TRY(take_missing(*ancestor));
  }
  return {};
}

errors::Result<MacroCollection::Found> MacroCollection::lookup_macro(
    std::string_view template_name, std::string_view namespace_,
    std::string_view macro_name) const {
  auto tpl_it = namespaces_.find(template_name);
  const std::pair<std::string_view, const Template*>* pair = nullptr;
  if (tpl_it != namespaces_.end()) {
    auto ns_it = tpl_it->second.find(namespace_);
    if (ns_it != tpl_it->second.end()) pair = &ns_it->second;
  }
  if (pair == nullptr) {
    return errors::Error::msg(fmt::format(
        "Macro namespace `{}` was not found in template `{}`. Have you maybe forgotten to "
        "import it, or misspelled it?",
        namespace_, template_name));
  }
  auto macro_it = pair->second->macros.find(std::string(macro_name));
  if (macro_it == pair->second->macros.end()) {
    return errors::Error::msg(fmt::format("Macro `{}::{}` not found in template `{}", namespace_,
                                          macro_name, template_name));
  }
  // The file is the template that defines the macro, which may differ from `template_name`.
  return Found{pair->first, &macro_it->second};
}

}  // namespace vellet::renderer::macros
