#pragma once
// The compiled-in language packs and the process-wide bundle built from them.

#include <memory>

#include "base/embed.hpp"
#include "base/error.hpp"
#include "i18n/lang.hpp"

namespace roro_vor {

// Generated from assets/i18n.
const base::embed::CompiledTable& lang_table();

// The language files: "default.md", the top-level pack in the language "default".
class LangEmbed final : public base::embed::CompiledEmbed {
 public:
  LangEmbed() : CompiledEmbed(lang_table()) {}
};

// The bundle of LangEmbed, built on first use (concurrent first users wait); never
// rebuilt. Start-up publishes it in the language settings slot.
const base::Result<std::shared_ptr<const i18n::lang::LangBundle>>& I18N_BUNDLE();

}  // namespace roro_vor
