#pragma once
// Template sources: loading a set of files into a ready template set.
//
// A file becomes a template only when its name ends in ".html", ".md", ".sql" or ".svg"
// (byte-wise, case-sensitive). Before parsing, every text goes through `precompile`,
// which rewrites translation markers and theme image references into function calls.

#include <string>
#include <string_view>

#include "base/embed.hpp"
#include "base/error.hpp"
#include "template-engine/registry.hpp"

namespace tpls::text {

class LoadTpls {
 public:
  virtual ~LoadTpls() = default;

  // A new, complete template set: every template parsed and linked, the system's eight
  // functions registered, the manifests of `assets` read (the source itself serves as
  // asset set when `assets` is null). Nothing shared is touched.
  virtual base::Result<::vellet::Vellet> load_with_assets(
      const base::embed::Embed* assets) const = 0;

  // `{{ __T_key__ }}` (blanks and line breaks allowed inside the braces) becomes
  // `{{ t("key") }}`; then an img tag whose src is "@/" and a .png, .jpeg, .jpg, .gif or
  // .svg path, in either quote, gets `src="{{ imgsrc(file="path") }}"` in its place. The
  // tag must sit on one line with a blank after "<img"; on a line with several, only the
  // last one's source is rewritten. Text without markers comes back unchanged.
  static std::string precompile(std::string_view text);
};

// Whether `name` has one of the four template suffixes.
bool is_template_name(std::string_view name);

// The loader of compiled-in sets: logs "loaded tpl names: [...]" at INFO under `target`
// (the module that declares the set), skips names without a file or whose bytes are not
// UTF-8, and returns the engine's error unchanged when a template is rejected.
base::Result<::vellet::Vellet> load_embed(const base::embed::Embed& set,
                                          const base::embed::Embed* assets,
                                          std::string_view target);

}  // namespace tpls::text
