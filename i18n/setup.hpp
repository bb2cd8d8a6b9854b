#pragma once
// The language settings every template render reads: the bundle of language packs.

#include <memory>

#include "base/slot.hpp"
#include "i18n/lang.hpp"

namespace i18n::setup {

struct SetupConf {
  std::shared_ptr<const lang::LangBundle> bundle;

  // Publishes `conf`, replacing earlier settings with one atomic swap.
  static void register_conf(SetupConf conf);
  // The published settings, or nullptr before the first registration.
  static std::shared_ptr<const SetupConf> shared();
};

}  // namespace i18n::setup
