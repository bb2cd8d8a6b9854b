/*
 * Builds the language bundle from the compiled-in packs and hands out one shared, read-only
 * instance.
 */
#include "note-app/i18n.hpp"

#include "i18n/source.hpp"

namespace roro_vor {

const base::Result<std::shared_ptr<const i18n::lang::LangBundle>>& I18N_BUNDLE() {
  using Bundle = std::shared_ptr<const i18n::lang::LangBundle>;
  // A failed build is stored as well: later calls return the same error without trying again.
  static const base::Result<Bundle> bundle = []() -> base::Result<Bundle> {
    i18n::source::LangSourceEmbed source(std::make_unique<LangEmbed>());
    auto built = i18n::lang::LangBundle::create(source);
    if (!built.ok()) return std::move(built).error();
    return Bundle(std::make_shared<const i18n::lang::LangBundle>(std::move(built).value()));
  }();
  return bundle;
}

}  // namespace roro_vor
