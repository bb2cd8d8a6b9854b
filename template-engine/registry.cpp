/*
 * Holds the named templates with the filters, tests and functions they may use, and renders a
 * template by name. Adding templates parses and stores the batch, then resolves inheritance across
 * the whole registry and checks that imported macro files are present. Rendering relies on that
 * work: it looks up the template, decides on escaping from its path or name, and hands both to a
 * `Renderer` that reads this registry.
 */
#include "template-engine/registry.hpp"

#include <fmt/format.h>

#include <unordered_set>

#include "template-engine/builtins/table.hpp"
#include "template-engine/renderer/renderer.hpp"

namespace vellet::vellet {

namespace {

template <class Interface, class Map>
void register_table(const std::vector<builtins::Entry<Interface>>& table, Map& map) {
  // An entry already stored under the same name is replaced.
  for (const auto& entry : table) map.insert_or_assign(entry.name, entry.make());
}

using Chain = std::vector<std::pair<std::string, parser::ast::Block>>;
using Chains = std::map<std::string, Chain>;

}  // namespace

Vellet::Vellet()
    : escape_suffixes_{".html", ".htm", ".xml"}, escape_function_(&utils::escape_html) {
  register_vellet_filters();
  register_vellet_testers();
  register_vellet_functions();
}

void Vellet::register_vellet_filters() { register_table(builtins::filter_table(), filters); }
void Vellet::register_vellet_testers() { register_table(builtins::test_table(), tests); }
void Vellet::register_vellet_functions() { register_table(builtins::function_table(), functions); }

void Vellet::register_function(std::string_view name,
                               std::shared_ptr<const builtins::functions::Function> function) {
  // The map needs its own key, as `name` is only a view. Registering a built-in's name replaces
  // that built-in.
  functions.insert_or_assign(std::string(name), std::move(function));
}

errors::Result<void> Vellet::add_raw_templates(
    std::vector<std::pair<std::string, std::string>> entries) {
  for (auto& [name, text] : entries) {
    auto parsed = Template::create(name, std::nullopt, text);
    if (!parsed.ok()) {
      return errors::Error::chain(fmt::format("Failed to parse '{}'", name),
                                  std::move(parsed).error());
    }
    // A name that is already taken gets the new template, also within one batch, where the later
    // entry wins.
    templates.insert_or_assign(name, std::move(*parsed));
  }
  // Linking waits until the whole batch is stored, so a child may come before its parent in
  // `entries`.
  KIV_TRY(build_inheritance_chains());
  return check_macro_files();
}

namespace {

// The ancestors of `start` by its parent links, nearest first. The walk ends at the
// first name met twice, so a loop of parents is reported, never followed forever; the
// names met are kept in a set so that long chains cost no quadratic search.
errors::Result<std::vector<std::string>> build_chain(const NameMap<Template>& templates,
                                                     const Template& start) {
  std::vector<std::string> chain;
  // These views point at names inside `templates`, not at the strings of `chain`, which move when
  // the vector grows.
  std::unordered_set<std::string_view> met;
  bool repeated = false;  // the last name of `chain` occurs before it too
  const Template* current = &start;
  while (true) {
    // The walk starts at `start` itself, so the empty-chain test keeps that first step from
    // counting as a loop. If a extends b and b extends a, the chain is b, a when this fires. If c
    // extends a in that same loop, `start` is never met again; `repeated` stops the walk at a, b,
    // a.
    if (!chain.empty() && (current->name == start.name || repeated)) {
      return errors::Error::circular_extend(start.name, std::move(chain));
    }
    if (!current->parent) return chain;
    auto parent = templates.find(*current->parent);
    if (parent == templates.end()) {
      // The child named here may be an ancestor of `start`, since the broken link can be further
      // up.
      return errors::Error::missing_parent(current->name, *current->parent);
    }
    chain.push_back(parent->second.name);
    repeated = !met.insert(parent->second.name).second;
    current = &parent->second;
  }
}

}  // namespace

errors::Result<void> Vellet::build_inheritance_chains() {
  struct Computed {
    std::vector<std::string> ancestors;
    Chains chains;
  };
  // Computed first and assigned after, so a failure changes no template.
  std::unordered_map<const Template*, Computed> computed;
  for (const auto& [name, tpl] : templates) {
    // Without a parent or blocks there is nothing to resolve. The assigning loop below must skip
    // by the same test, or `computed[&tpl]` would create an empty entry.
    if (!tpl.parent && tpl.blocks.empty()) continue;
    Computed c;
    c.ancestors = KIV_TRY(build_chain(templates, tpl));
    for (const auto& [block_name, block] : tpl.blocks) {
      // The template's own block comes first, then those of its ancestors, nearest first. If page
      // extends mid, mid extends base, and only page and base define "title", the chain is page,
      // base. A block that only an ancestor defines gets no chain here.
      Chain chain{{tpl.name, block}};
      for (const std::string& ancestor_name : c.ancestors) {
        // `build_chain` has already found each ancestor, so the result is used without an end
        // check; this relies on templates being stored under their own names.
        const Template& ancestor = templates.find(ancestor_name)->second;
        auto own = ancestor.blocks.find(block_name);
        if (own != ancestor.blocks.end()) chain.emplace_back(ancestor.name, own->second);
      }
      c.chains.emplace(block_name, std::move(chain));
    }
    // The address serves as key because `templates` is not changed between the two loops.
    computed.emplace(&tpl, std::move(c));
  }
  for (auto& [name, tpl] : templates) {
    if (!tpl.parent && tpl.blocks.empty()) continue;
    Computed& c = computed[&tpl];
    tpl.ancestors = std::move(c.ancestors);
    tpl.block_chains = std::move(c.chains);
  }
  return {};
}

errors::Result<void> Vellet::check_macro_files() const {
  for (const auto& [name, tpl] : templates) {
    for (const auto& [file, namespace_] : tpl.macro_imports) {
      // Only the presence of the file is checked, against the whole registry, so it may come from
      // an earlier batch. The first one absent ends the check.
      if (templates.find(file) == templates.end()) {
        return errors::Error::msg(fmt::format(
            "Template `{}` loads macros from `{}` which isn't present in Vellet", name, file));
      }
    }
  }
  return {};
}

errors::Result<const Template*> Vellet::get_template(std::string_view name) const {
  auto found = templates.find(name);
  if (found == templates.end()) return errors::Error::template_not_found(name);
  // The pointer leads into `templates` and is owned by the registry.
  return &found->second;
}

bool Vellet::escapes(const Template& tpl) const {
  // The path decides when there is one, even if the name ends differently. The comparison is
  // case-sensitive: "page.html" is escaped, "page.HTML" is not with the default suffixes.
  const std::string& subject = tpl.path ? *tpl.path : tpl.name;
  for (const std::string& suffix : escape_suffixes_) {
    if (subject.ends_with(suffix)) return true;
  }
  return false;
}

errors::Result<std::string> Vellet::render(std::string_view name,
                                           const context::Context& context) const {
  const Template* tpl = KIV_TRY(get_template(name));
  return renderer::Renderer(*tpl, *this, context, escapes(*tpl)).render();
}

errors::Result<void> Vellet::render_to(std::string_view name, const context::Context& context,
                                       FileWriter file) const {
  const Template* tpl = KIV_TRY(get_template(name));
  return renderer::Renderer(*tpl, *this, context, escapes(*tpl)).render_to(file);
}

}  // namespace vellet::vellet
