/*
 * Hands the language settings to base::Published, keyed by their type, for storing and reading.
 */
#include "i18n/setup.hpp"

namespace i18n::setup {

void SetupConf::register_conf(SetupConf conf) {
  base::Published<SetupConf>::publish(std::move(conf));
}

std::shared_ptr<const SetupConf> SetupConf::shared() {
  return base::Published<SetupConf>::shared();
}

}  // namespace i18n::setup
