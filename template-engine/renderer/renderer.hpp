#pragma once
// One render job: a template of a registry against a context, into text or a file.

#include <string>

#include "template-engine/context.hpp"
#include "template-engine/errors.hpp"
#include "template-engine/template.hpp"
#include "template-engine/writer.hpp"

namespace vellet::vellet {
class Vellet;
}

namespace vellet::renderer {

class Renderer {
 public:
  // All three are borrowed for the job; `escape` is the registry's escaping decision.
  Renderer(const Template& tpl, const vellet::Vellet& registry, const context::Context& context,
           bool escape)
      : template_(tpl), registry_(registry), context_(context), escape_(escape) {}

  // Into a buffer with room for 2,000 bytes or for the template's last output, whichever
  // is more, returned as text.
  errors::Result<std::string> render() const;
  // Each piece straight into `out` as it is produced.
  errors::Result<void> render_to(Writer& out) const;

 private:
  const Template& template_;
  const vellet::Vellet& registry_;
  const context::Context& context_;
  bool escape_;
};

}  // namespace vellet::renderer
