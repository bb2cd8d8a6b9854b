#pragma once
// A template set: every parsed template of one source under its name, the filters,
// tests and functions templates may call, the escaping rule, the inheritance chains and
// the macro-import check. It is the entry point of every render.
//
// Built on one thread (construct, add templates, register functions), then shared and
// only read: renders on any number of threads use one registry at once.

#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "template-engine/builtins/filters.hpp"
#include "template-engine/builtins/functions.hpp"
#include "template-engine/builtins/testers.hpp"
#include "template-engine/context.hpp"
#include "template-engine/errors.hpp"
#include "template-engine/template.hpp"
#include "template-engine/utils.hpp"
#include "template-engine/writer.hpp"

namespace vellet::vellet {

// Hashing that lets the maps be searched with a std::string_view.
struct NameHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
template <class V>
using NameMap = std::unordered_map<std::string, V, NameHash, std::equal_to<>>;

class Vellet {
 public:
  // No templates, the suffixes ".html", ".htm", ".xml", `escape_html`, and every built-in
  // filter, test and function of the built-in table.
  Vellet();

  Vellet(const Vellet&) = delete;
  Vellet& operator=(const Vellet&) = delete;
  Vellet(Vellet&&) = default;
  Vellet& operator=(Vellet&&) = default;

  // Template records may be stored here directly (a loader that parses them itself),
  // after which `build_inheritance_chains` and `check_macro_files` must run. Renders
  // keep references into the maps: nothing may change while a render runs.
  NameMap<Template> templates;
  NameMap<std::shared_ptr<const builtins::filters::Filter>> filters;
  NameMap<std::shared_ptr<const builtins::testers::Test>> tests;
  NameMap<std::shared_ptr<const builtins::functions::Function>> functions;

  const std::vector<std::string>& escape_suffixes() const { return escape_suffixes_; }
  utils::EscapeFn escape_function() const { return escape_function_; }

  // Put one handle per entry of the built-in tables under its name.
  void register_vellet_filters();
  void register_vellet_testers();
  void register_vellet_functions();
  // Puts `function` under `name`, replacing any function of that name, built-ins too.
  void register_function(std::string_view name,
                         std::shared_ptr<const builtins::functions::Function> function);

  // Parses and stores every entry, then builds the chains and checks the macro files.
  // A text that does not parse fails with "Failed to parse '{name}'" over the parse
  // error; the entries after it are dropped, those before it stay stored.
  errors::Result<void> add_raw_templates(std::vector<std::pair<std::string, std::string>> entries);
  // Fills `ancestors` and `block_chains` of every template, or changes nothing and fails
  // with a missing-parent or circular-extend error.
  errors::Result<void> build_inheritance_chains();
  // Fails when a template imports macros from a file that is not in the set.
  errors::Result<void> check_macro_files() const;

  // The stored template, or a `TemplateNotFound` error.
  errors::Result<const Template*> get_template(std::string_view name) const;
  // Whether a render of this template escapes: its path, when it has one, else its name,
  // ends with one of the suffixes (byte-wise, case-sensitive).
  bool escapes(const Template& tpl) const;

  // Renders the template against `context`, which is only read.
  errors::Result<std::string> render(std::string_view name, const context::Context& context) const;
  // Renders straight into `file`, which is closed when the call returns in either case.
  errors::Result<void> render_to(std::string_view name, const context::Context& context,
                                 FileWriter file) const;

 private:
  std::vector<std::string> escape_suffixes_;
  utils::EscapeFn escape_function_;
};

}  // namespace vellet::vellet

namespace vellet {
using ::vellet::vellet::Vellet;
}  // namespace vellet
